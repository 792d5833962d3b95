#pragma once
// A client side set up against the server double on loopback: the remote manager with its
// parameters, the message table, a scripted user, a recorded termination, and a small store built on
// the frame for any of the six clients.

#include "ASManage/ClientASManage.h"
#include "ConnectionsManager/ClientConnectionManager.h"
#include "ConnectionsManager/ClientRemoteObjectStore.h"
#include "DynoForms/ClientDirectories.h"
#include "DynoForms/ClientDynoforms.h"
#include "Lumar/ClientLumar.h"
#include "MessageTable.h"
#include "Platform/Vcl/UiScript.h"
#include "ReportUtils/ClientReports.h"
#include "TestText.h"
#include "Transport/RemoteManager.h"
#include "Utils/Metadata/MessageUtils.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Log/Termination.h"
#include "server/RequestHandling.h"
#include "server/ServerDouble.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <vector>

namespace store_test {

// A store of the test over one client and one of its operations: it sends the packet and reads the
// reply's "Answer". The options are per class, so that a call repeated on a new store makes the
// same choices.
template <class Client, std::unique_ptr<Client> (*Factory)(int), TRemoteMessage (Client::*Slot)(TRemoteMessage)>
class TProbeStore final : public TClientStore<TProbeStore<Client, Factory, Slot>, Client, Factory> {
  using Base = TClientStore<TProbeStore, Client, Factory>;

 public:
  static constexpr const char16_t* kClassName = u"TProbeStore";
  using Base::Base;
  ~TProbeStore() { ++Destroyed(); }

  static clients::TStoreCall& Options() {
    static clients::TStoreCall options(u"Probe");
    return options;
  }
  static int& Destroyed() {
    static int destroyed = 0;
    return destroyed;
  }
  // Runs inside the client call, after the request went out: what a test does "meanwhile".
  static std::function<void()>& During() {
    static std::function<void()> during;
    return during;
  }

  bool Probe(TPacker& packet, String& answer) {
    ++Calls;
    return this->Exchange(
        Options(), [&packet] { return packet.GetPacket(); }, Slot,
        [&answer](TRemoteMessage& reply) {
          if (auto during = During()) during();
          answer = clients::ReplyPacket(reply.Data)->GetString(u"Answer");
        },
        [&packet, &answer] { return Base::Instance()->Probe(packet, answer); });
  }

  int Calls = 0;
};

using TDynoformsProbe = TProbeStore<TClientDynoforms, &CreateClientDynoforms, &TClientDynoforms::GetTableData>;

// Calls f(Store*{}, service, operation) with a probe store over each of the six clients, each on an
// operation whose reply the client reads.
template <class F>
void ForEachProbeStore(F&& f) {
  using server::Service;
  f(static_cast<TProbeStore<TClientConnectionManager, &CreateClientConnectionManager,
                            &TClientConnectionManager::GetConnectionInformation>*>(nullptr),
    Service::ConnectionManager, "GetConnectionInformation");
  f(static_cast<TProbeStore<TClientDirectories, &CreateClientDirectories, &TClientDirectories::GetDirectory>*>(nullptr),
    Service::Directories, "GetDirectory");
  f(static_cast<TDynoformsProbe*>(nullptr), Service::Dynoforms, "GetTableData");
  f(static_cast<TProbeStore<TClientLumar, &CreateClientLumar, &TClientLumar::TestSQL>*>(nullptr), Service::Lumar,
    "TestSQL");
  f(static_cast<TProbeStore<TClientReports, &CreateClientReports, &TClientReports::GetReportDataSet>*>(nullptr),
    Service::Reports, "GetReportDataSet");
  f(static_cast<TProbeStore<TClientASManage, &CreateClientASManage, &TClientASManage::SetServerStatus>*>(nullptr),
    Service::ASManage, "SetServerStatus");
}

// The options of the store's probe reset to what the operation does with its reply.
template <class Store>
clients::TStoreCall& ResetOptions(server::Service service, const char* operation) {
  auto& options = Store::Options();
  options = clients::TStoreCall(u"Probe");
  const server::ReplyTransforms honoured = server::ReplyTransformsOf(service, operation);
  options.DecryptReply = honoured.decrypt;
  options.DecompressReply = honoured.decompress;
  Store::During() = nullptr;
  return options;
}

// The client side of one test.
struct ClientSide {
  ClientSide()
      : messages(testing_support::MakeMessages({{-100, u"Ошибка связи с сервером"},
                                                {-1, u"Ошибка"},
                                                {100, u"Безопасность"},
                                                {999999, u"Сообщение сервера"},
                                                {10000, u"Ошибка базы данных"},
                                                {20001, u"Нарушение ограничения"},
                                                {107, u"Операция запрещена"}})),
        mu(messages.get()) {
    MU = &mu;
    SecurityRetryCount = 0;
    utils::SetTerminateProc([this](int status) { terminations.push_back(status); });
    SetServer(server.Port());
    session.ConnectType = 3;
    session.SessionId = u"PIN-42";
  }
  ~ClientSide() {
    for (auto& release : releases) release();
    utils::SetTerminateProc({});
    MU = nullptr;
    SecurityRetryCount = 0;
  }

  void SetServer(int port, const String& timeout = u"3000") {
    params.SetValue(kParamServerName, u"Основной");
    params.SetValue(kParamConnectHost, u"127.0.0.1");
    params.SetValue(kParamConnectPort, IntToStr(port));
    params.SetValue(kParamConnectTimeout, timeout);
    manager = CreateIceClientRemoteManager(1, &params);
  }

  TReLogonEvent ReLogon() {
    return TReLogonEvent([this](bool retrying) {
      reLogons.push_back(retrying);
      return onReLogon ? onReLogon() : true;
    });
  }
  TSessionHeaderEvent Header() {
    return TSessionHeaderEvent([this](AnsiString& id) { id = ToAnsi(session.SessionId); });
  }

  // A store of the class, attached and activated, the process-wide instance.
  template <class Store>
  std::shared_ptr<Store> Make() {
    auto store = Store::Create(&session, &crypto, ReLogon(), Header());
    releases.push_back([] { Store::ReleaseInstance(); });
    store->attach(manager.get());
    store->activate(manager.get());
    return store;
  }

  std::vector<String> Shown() const { return ui.Texts(); }
  std::vector<String> Captions() const {
    std::vector<String> captions;
    for (const auto& box : ui.Shown()) captions.push_back(box.Request.Caption);
    return captions;
  }

  std::unique_ptr<TdxMemData> messages;
  TMessageUtils mu;
  vcl::TUiScript ui;
  TRemoteParamList params;
  std::unique_ptr<TIceClientRemoteManager> manager;
  TConnectionInformation session;
  TCryptoOperator crypto{
      transport::OperatorSettings{[](const String&, bool) { return String(); }, [] { return String(); }}};
  std::vector<int> terminations;
  std::vector<bool> reLogons;
  std::function<bool()> onReLogon;
  std::vector<std::function<void()>> releases;
  // Stops first: a call it still holds cannot keep the client's communicator waiting.
  server::ServerDouble server;
};

inline AnsiString Packet(std::initializer_list<std::pair<const char16_t*, String>> values) {
  AnsiString text;
  TPacker packer(&text);
  for (const auto& [name, value] : values) packer.AddString(name, value);
  return packer.GetPacket();
}

}  // namespace store_test
