#include "DynoForms/ClientStoreDirectories.h"

#include "DynoForms/ClientStoreDynoforms.h"

#include "ConnectionsManager/ReplyTables.h"
#include "DynoForms/DirectoryCache.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/System/LoadingProgress.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Log/Termination.h"

namespace {

std::function<void(const String&)>& ServerNameHandler() {
  static std::function<void(const String&)> handler;
  return handler;
}

// Packet tables of the database description, in order.
constexpr const char16_t* kDescriptionTables[] = {
    u"mddirTABLES",          u"mddirTABLES_FIELDS",      u"mddirTABLES_REFERENCES", u"mdRECORD_PREVIEW_FIELDS",
    u"mdHISTORY_TABLES",     u"mdINPUT_CHECKING_FIELDS", u"mdCONTEXT_INDEXES",      u"mdDYNAMIC_LINKS_TABLES",
    u"mdSYSTEM_TRIGGERS_PARAMETERS", u"mddirTABLES_FIELDS_GROUPS"};

clients::TStoreCall Call(const char16_t* operation) {
  clients::TStoreCall call(operation);
  call.Rule = clients::TUnknownRule::C;
  // Only the two writing operations encrypt their requests.
  call.Encrypt = false;
  return call;
}

// The user has no roles: the box, then an orderly end with a non-zero status (the shutdown logs
// off and flushes the log).
void EndForNoRoles(double language) {
  Application->MessageBox(GetLangText(u"no_roles_set", language), GetLangText(u"attention", language), MB_ICONERROR);
  utils::TerminateApplication(kExitNoRoles);
}

}  // namespace

namespace dynoforms {
void SetServerNameHandler(std::function<void(const String& serverName)> handler) {
  ServerNameHandler() = std::move(handler);
}
}  // namespace dynoforms

TClientStoreDirectories::TClientStoreDirectories(TConnectionInformation* session, TCryptoOperator* crypto,
                                                 TReLogonEvent reLogon, TSessionHeaderEvent sessionHeader)
    : TClientStore(session, crypto, std::move(reLogon), std::move(sessionHeader)),
      CacheFolder(rtl::UserDataDir() + u"Directories") {
  ForceDirectories(CacheFolder);
}

bool TClientStoreDirectories::GetMessages(TdxMemData* messages, TdxMemData* languages) {
  clients::TStoreCall call = Call(u"GetMessages");
  call.SessionHeader = false;
  call.DecryptReply = false;
  return Exchange(
      call, nullptr, &TClientDirectories::GetMessages,
      [&](TRemoteMessage& reply) {
        std::unique_ptr<TPacker> packet = clients::ReplyPacket(reply.Data);
        packet->AutoUpdate = false;
        clients::ReadReplyTable(packet.get(), messages, 0, false);
        if (!packet->IsEmpty(u"Table1.Data")) clients::ReadReplyTable(packet.get(), languages, 1, false);
        if (!packet->IsEmpty(u"SERVER_NAME") && ServerNameHandler())
          ServerNameHandler()(packet->GetString(u"SERVER_NAME"));
      },
      [messages, languages] {
        TClientStoreDirectories* store = Instance();
        return store != nullptr && store->GetMessages(messages, languages);
      });
}

bool TClientStoreDirectories::GetDBDescription(TComponent* owner) {
  return Exchange(
      Call(u"GetDBDescription"), nullptr, &TClientDirectories::GetDBDescription,
      [owner](TRemoteMessage& reply) {
        if (utils::ILoadingProgress* progress = utils::LoadingProgress()) {
          progress->AddProgress(5);
          progress->Renew();
        }
        // The packet takes the text and its largest table the text's memory, which moves on into
        // the table's stream: the reply's bytes are neither copied nor held twice.
        std::unique_ptr<TPacker> packet = clients::ReplyPacket(std::move(reply.Data));
        packet->AutoUpdate = false;
        packet->TablesReadOnce = true;
        int number = 0;
        for (const char16_t* name : kDescriptionTables)
          clients::ReadReplyTable(packet.get(), dynoforms::FindOrCreateTable(owner, name), number++, false);
      },
      [owner] {
        TClientStoreDirectories* store = Instance();
        return store != nullptr && store->GetDBDescription(owner);
      });
}

bool TClientStoreDirectories::GetDirectories(TComponent* owner, double directoryId) {
  LoadDefaultLangResources(static_cast<int>(GetConnectionInfo() != nullptr ? GetConnectionInfo()->Language : 1));
  return LoadDirectories(owner, directoryId, false);
}

bool TClientStoreDirectories::RefreshChangedDirectories(TComponent* owner) { return LoadDirectories(owner, 0, true); }

bool TClientStoreDirectories::LoadDirectories(TComponent* owner, double directoryId, bool changedOnly) {
  dynoforms::TDirectoryLoadResult result = dynoforms::TDirectoryLoadResult::Done;
  bool repeated = false;
  const std::shared_ptr<TClientStoreDirectories> keep = weak_from_this().lock();
  TClientDirectories* client = GetClient();
  const bool ok = clients::Exchange(
      kClassName, Call(u"GetDirectories"), Links(), nullptr,
      [client, directoryId](TRemoteMessage request) {
        if (client == nullptr) throw OtherException(kOtherExceptionText);
        // Only the full load asks for the list; a reload uses the list in memory.
        return directoryId == 0 ? client->GetDirectories(std::move(request)) : TRemoteMessage();
      },
      [&](TRemoteMessage& reply) {
        dynoforms::TDirectoryLoad load;
        load.Owner = owner;
        load.DirectoryId = directoryId;
        load.ChangedOnly = changedOnly;
        load.Folder = GetCacheFolder();
        load.FetchList = [&reply](TdxMemData* list) { clients::ReadReplyTableText(&reply.Data, list, 0, true); };
        // Through the current instance: a reconnect inside one fetch replaces this store, and the
        // rest of the loop goes on with the new one.
        load.FetchDirectory = [](TdxMemData* table, double id) {
          TClientStoreDirectories* store = Instance();
          return store != nullptr && store->GetDirectory(table, false, id);
        };
        result = dynoforms::LoadDirectories(load);
      },
      [owner, directoryId, changedOnly, &repeated] {
        // The repeated call does the whole load, the description's rebuild included.
        repeated = true;
        TClientStoreDirectories* store = Instance();
        return store != nullptr && (changedOnly ? store->RefreshChangedDirectories(owner)
                                                : store->GetDirectories(owner, directoryId));
      });
  if (!ok || repeated || changedOnly) return ok && result != dynoforms::TDirectoryLoadResult::Failed;
  if (result == dynoforms::TDirectoryLoadResult::Failed) return false;
  if (result == dynoforms::TDirectoryLoadResult::NoRoles) {
    EndForNoRoles(GetConnectionInfo() != nullptr ? GetConnectionInfo()->Language : 1);
    return false;
  }
  auto table = [owner](const char16_t* name) { return dynamic_cast<TDataSet*>(owner->FindComponent(name)); };
  LoadDBDescription(table(u"mddirTABLES"), table(u"mddirTABLES_FIELDS"), table(u"mddirTABLES_REFERENCES"),
                    table(u"mddirSYSTEM_TRIGGERS"), table(u"mddirDIRECTORIES"));
  return true;
}

bool TClientStoreDirectories::GetDirectory(TdxMemData* target, bool extended, double directoryId) {
  return Exchange(
      Call(u"GetDirectory"),
      [&] {
        AnsiString text;
        TPacker packet(&text);
        packet.AutoUpdate = false;
        packet.AddDouble(u"DirectoryID", directoryId);
        packet.AddDouble(u"CAN_COMPRESS", 1);
        if (extended) packet.AddDouble(u"EXTENDED", 1);
        return packet.GetPacket();
      },
      &TClientDirectories::GetDirectory,
      [target](TRemoteMessage& reply) { clients::ReadReplyTableText(&reply.Data, target, 0, true); },
      [target, extended, directoryId] {
        TClientStoreDirectories* store = Instance();
        return store != nullptr && store->GetDirectory(target, extended, directoryId);
      });
}

bool TClientStoreDirectories::SetDirectoryItems(AnsiString& packetText) {
  clients::TStoreCall call = Call(u"SetDirectoryItems");
  call.Encrypt = true;
  call.DecompressReply = false;
  call.Catch = clients::AskBeforeRepeatingSave;
  const AnsiString sent = packetText;
  call.Explain = [sent](const String& text) { return dynoforms::ExplainRefusal(sent, text); };
  return Exchange(
      call, [sent] { return sent; }, &TClientDirectories::SetDirectoryItems,
      [&packetText](TRemoteMessage& reply) { packetText = reply.Data; },
      [&packetText, sent] {
        packetText = sent;
        TClientStoreDirectories* store = Instance();
        return store != nullptr && store->SetDirectoryItems(packetText);
      });
}

bool TClientStoreDirectories::DelDirectoryItem(const AnsiString& packetText) {
  clients::TStoreCall call = Call(u"DelDirectoryItem");
  call.Encrypt = true;
  call.ReadReply = false;
  call.Explain = [packetText](const String& text) { return dynoforms::ExplainRefusal(packetText, text); };
  return Exchange(
      call, [packetText] { return packetText; }, &TClientDirectories::DelDirectoryItem, nullptr,
      [packetText] {
        TClientStoreDirectories* store = Instance();
        return store != nullptr && store->DelDirectoryItem(packetText);
      });
}
