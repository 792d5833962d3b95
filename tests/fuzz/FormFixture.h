#pragma once
// The record form of the contracts of the fixture catalogue, built headless, for the targets that
// read outside input into a form. Made once per program: the catalogue and the builder stay.

#include "Forms/FormCreator.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/UiScript.h"
#include "Platform/Win/Shell.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"

#include "MetadataCatalogue.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace fuzz_form {

struct TFormFixture {
  TFormFixture() {
    folder = std::filesystem::temp_directory_path() / ("vesk-fuzz-form-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    rtl::SetUserDataDir(rtl::Utf8ToString(folder.string()));
    LoadDefaultLangResources(1);
    // Message boxes take their default button; nothing the input names is opened.
    win::SetShellOpener(&opener);
    LoadDBDescription(catalogue.tables.get(), catalogue.fields.get(), catalogue.references.get(),
                      catalogue.triggers.get(), catalogue.directories.get());
    creator = std::make_unique<TFormCreator>(catalogue.fields.get(), catalogue.tables.get(),
                                             catalogue.references.get(), catalogue.fieldGroups.get(), nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr);
  }
  ~TFormFixture() {
    win::SetShellOpener(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  static TFormFixture& Get() {
    static TFormFixture fixture;
    return fixture;
  }

  // A fresh record form of the contracts; the builder serves its layouts' fields from it.
  std::unique_ptr<TWinControl> ContractsForm() {
    return std::unique_ptr<TWinControl>(creator->CreateRecordForm(0, metadata_test::cat::kContracts, nullptr, nullptr,
                                                                  nullptr, nullptr, false, TFormCreatedEvent()));
  }

  std::filesystem::path folder;
  vcl::TUiScript answers;
  win::RecordingShellOpener opener;
  metadata_test::Catalogue catalogue = metadata_test::MakeInsuranceCatalogue();
  std::unique_ptr<TFormCreator> creator;
};

// Aborts when a control sits where no layout of the input's size can put it (an overflow).
inline void CheckPlaces(TComponent* owner) {
  constexpr int kFar = 1 << 26;
  for (int i = 0; i < owner->ComponentCount(); ++i)
    if (auto* c = dynamic_cast<TControl*>(owner->Components(i)))
      if (c->Left() < -kFar || c->Left() > kFar || c->Top() < -kFar || c->Top() > kFar || c->Width() < 0 ||
          c->Width() > kFar || c->Height() < 0 || c->Height() > kFar)
        std::abort();
}

}  // namespace fuzz_form
