#pragma once
// The client store of the dynamic-forms service: the generic path by which every browser, form,
// grid, lookup, trigger check, blob field and audit event reads and writes server tables. It keeps
// the empty replies of new-record requests and the system pictures as files.

#include "ConnectionsManager/ClientRemoteObjectStore.h"
#include "DynoForms/ClientDynoforms.h"
#include "DynoForms/EmptyReplyCache.h"

class TComponent;
class TdxCustomMemData;
class TPacker;

class TClientStoreDynoforms final : public TClientStore<TClientStoreDynoforms, TClientDynoforms, &CreateClientDynoforms> {
 public:
  static constexpr const char16_t* kClassName = u"TClientStoreDynoforms";

  // Creates the picture folder.
  TClientStoreDynoforms(TConnectionInformation* session, TCryptoOperator* crypto, TReLogonEvent reLogon,
                        TSessionHeaderEvent sessionHeader);
  ~TClientStoreDynoforms() = default;

  TConnectionInformation* GetConnectionInfo() const { return Links().Session; }

  bool GetTableData(TPacker& packet, TdxCustomMemData* dataSet);
  bool GetQuickSearchResult(const String& searchText, TdxCustomMemData* table, double tableId, bool useHistory);
  bool SetTableRecords(AnsiString& packetText, bool raiseTimeOut);
  bool DelTableRecord(AnsiString& packetText);
  bool UnionTableRecords(const AnsiString& packetText);
  // A refusal is shown under the caption given, else as the server's.
  bool ExecInputCheckingTriggers(AnsiString& packetText, AnsiString* answer, const String& failureCaption = String());
  bool SetBlob(const AnsiString& packetText);
  bool GetBlob(TPacker& packet);
  bool HandleCustomAuditEvent(const String& eventType, const String& eventText, double auditId);
  String GetSystemPicture(TComponent* owner, String& fileName, double pictureId);
  bool GetUserRights(TComponent* dataModule);

  String PicturesFolder;
  dynoforms::TEmptyDataSetCache EmptyDataSetCache;
};

namespace dynoforms {
inline constexpr char16_t kTimeoutText[] = u"TimeoutException";
inline constexpr char16_t kTimeoutWaitText[] = u"TimeoutException: Превышено время ожидания";
// A save whose caller did not ask for the time-out: the server may still finish it.
inline constexpr char16_t kSaveTimeoutText[] =
    u"Сервер не ответил на сохранение вовремя: запись могла быть сохранена. Проверьте её, прежде чем "
    u"сохранять ещё раз.";
// A refusal of a save or delete request as the user reads it: the fields it names by the captions
// they have in the tables the request writes.
String ExplainRefusal(const AnsiString& request, const String& text);
}  // namespace dynoforms
