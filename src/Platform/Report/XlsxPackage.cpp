#include "Platform/Report/XlsxPackage.h"
#include "Platform/Rtl/Files.h"

#include <zip.h>

#include <cstdio>
#include <memory>
#include <unordered_set>

namespace xlsx {

namespace {

const String kOldBinary = u"Шаблоны Excel 97-2003 не поддерживаются, сохраните шаблон в формате .xlsx";
const String kBroken = u"Файл не является книгой Excel (.xlsx) или поврежден";

[[noreturn]] void Fail(const String& message) { throw EXlsxError(message); }

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

}  // namespace

TPackageLimits& PackageLimits() {
  static TPackageLimits limits;
  return limits;
}

bool IsOldBinaryWorkbook(std::string_view bytes) {
  return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xD0 &&
         static_cast<unsigned char>(bytes[1]) == 0xCF && static_cast<unsigned char>(bytes[2]) == 0x11 &&
         static_cast<unsigned char>(bytes[3]) == 0xE0;
}

String TooLarge(const String& file, const String& what) {
  return (file.empty() ? String(u"Книга Excel") : u"Книга Excel «" + file + u"»") + u" слишком велика: " + what;
}

std::vector<TPart> ReadPackage(std::string_view bytes, const String& workbook) {
  if (IsOldBinaryWorkbook(bytes)) Fail(kOldBinary);
  const TPackageLimits limits = PackageLimits();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) Fail(kBroken);
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    Fail(kBroken);
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) Fail(kBroken);
  if (static_cast<std::size_t>(count) > limits.MaxParts)
    Fail(u"Книга Excel содержит слишком много частей (" + rtl::Utf8ToString(std::to_string(count)) + u")");
  std::vector<TPart> parts;
  std::unordered_set<std::string> names;
  std::size_t total = 0;
  std::string buffer(std::size_t{1} << 16, '\0');
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name == nullptr) Fail(kBroken);
    TPart part;
    part.Name = name;
    if (part.Name.empty() || part.Name.back() == '/') continue;
    if (!names.insert(part.Name).second) Fail(kBroken);
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) Fail(kBroken);
    // The sizes in the directory are the sender's word: count what actually inflates.
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
      if (n < 0) Fail(kBroken);
      if (n == 0) break;
      total += static_cast<std::size_t>(n);
      if (part.Bytes.size() + static_cast<std::size_t>(n) > limits.MaxPartSize || total > limits.MaxTotalSize)
        Fail(TooLarge(workbook, u"часть «" + rtl::Utf8ToString(part.Name) + u"» больше допустимого размера"));
      part.Bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string PackageBytes(const std::vector<TPart>& parts, int level) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFree> target(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!target) Fail(u"Не удалось создать книгу Excel");
  zip_source_keep(target.get());
  zip_t* archive = zip_open_from_source(target.get(), ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(target.get());
    Fail(u"Не удалось создать книгу Excel");
  }
  auto fail = [&] {
    zip_discard(archive);
    Fail(u"Не удалось записать книгу Excel");
  };
  for (const TPart& part : parts) {
    zip_source_t* data = zip_source_buffer(archive, part.Bytes.data(), part.Bytes.size(), 0);
    if (data == nullptr) fail();
    const zip_int64_t index = zip_file_add(archive, part.Name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(data);
      fail();
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(level)) != 0)
      fail();
    // The same workbook gives the same bytes: the entries carry the archive format's first date
    // (1 January 1980), not the moment of writing, which no spreadsheet program reads.
    if (zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), 0, (1 << 5) | 1, 0) != 0) fail();
  }
  if (zip_close(archive) != 0) fail();
  std::string out;
  zip_stat_t st;
  if (zip_source_stat(target.get(), &st) != 0 || zip_source_open(target.get()) != 0)
    Fail(u"Не удалось записать книгу Excel");
  out.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t n = zip_source_read(target.get(), out.data(), out.size());
  zip_source_close(target.get());
  if (n != static_cast<zip_int64_t>(out.size())) Fail(u"Не удалось записать книгу Excel");
  return out;
}

void WritePackage(const std::string& path, const std::vector<TPart>& parts, int level) {
  const std::string bytes = PackageBytes(parts, level);
  // Beside the file under a name of its own, taken by a signal that ends the program meanwhile.
  try {
    WriteFileAtomically(rtl::Utf8ToString(path), bytes, u"Не удалось записать файл «" + rtl::Utf8ToString(path) + u"».");
  } catch (const EInOutError& e) {
    Fail(e.Message());
  }
}

}  // namespace xlsx
