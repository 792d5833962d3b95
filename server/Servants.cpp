#include "server/Servants.h"

#include "server/IceModules.h"
#include "server/ServerDouble.h"

#include <Ice/Ice.h>

namespace server {
namespace {

template <class M>
[[noreturn]] void Raise(const RemoteError& e) {
  switch (e.kind) {
    case RemoteError::Kind::Security:
      throw typename M::SecurityException(e.Code, e.Text);
    case RemoteError::Kind::Database:
      throw typename M::DatabaseException(e.Code, e.Text, e.DatabaseCode);
    case RemoteError::Kind::Unknown:
      throw typename M::UnknownException(e.Code, e.Text);
    case RemoteError::Kind::Base:
      break;
  }
  throw typename M::BaseException(e.Code, e.Text);
}

template <class M>
std::shared_ptr<typename M::Message> Serve(ServerDouble& server, const char* operation,
                                           std::shared_ptr<typename M::Message> message, const Ice::Current& current) {
  Request request{M::service, operation, current.encoding.major, current.encoding.minor, FromIce<M>(message)};
  auto dispatch = server.Receive(std::move(request));
  const Answer& answer = dispatch.answer;
  // A double that stops in the middle of a call looks to the client like a server gone away.
  if (dispatch.stopped || answer.kind == Answer::Kind::Drop) {
    if (current.con) current.con->close(Ice::ConnectionClose::Forcefully);
    return nullptr;
  }
  switch (answer.kind) {
    case Answer::Kind::Reply:
      return ToIce<M>(answer.reply);
    case Answer::Kind::NullReply:
      return nullptr;
    case Answer::Kind::Raise:
      Raise<M>(answer.error);
    case Answer::Kind::Echo:
    case Answer::Kind::Drop:
      break;
  }
  return message;
}

#define VESK_SERVANT_OPERATION(Op)                                                                            \
  std::shared_ptr<M::Message> Op(std::shared_ptr<M::Message> message, const Ice::Current& current) override { \
    return Serve<M>(server_, #Op, std::move(message), current);                                               \
  }

#define VESK_SERVANT(Name, Traits, OPERATIONS)               \
  class Name final : public Traits::Interface {              \
    using M = Traits;                                        \
                                                             \
   public:                                                   \
    explicit Name(ServerDouble& server) : server_(server) {} \
    OPERATIONS(VESK_SERVANT_OPERATION)                       \
                                                             \
   private:                                                  \
    ServerDouble& server_;                                   \
  };

VESK_SERVANT(ConnectionManagerServant, ConnectionManagerModule, VESK_CONNECTION_MANAGER_OPERATIONS)
VESK_SERVANT(DirectoriesServant, DirectoriesModule, VESK_DIRECTORIES_OPERATIONS)
VESK_SERVANT(DynoformsServant, DynoformsModule, VESK_DYNOFORMS_OPERATIONS)
VESK_SERVANT(ReportsServant, ReportsModule, VESK_REPORTS_OPERATIONS)
VESK_SERVANT(LumarServant, LumarModule, VESK_LUMAR_OPERATIONS)
VESK_SERVANT(ASManageServant, ASManageModule, VESK_ASMANAGE_OPERATIONS)

template <class S>
void Add(const Ice::ObjectAdapterPtr& adapter, ServerDouble& server, Service service) {
  adapter->add(std::make_shared<S>(server), Ice::stringToIdentity(std::string(IdentityOf(service))));
}

}  // namespace

void AddServants(const Ice::ObjectAdapterPtr& adapter, ServerDouble& server) {
  Add<ConnectionManagerServant>(adapter, server, Service::ConnectionManager);
  Add<DirectoriesServant>(adapter, server, Service::Directories);
  Add<DynoformsServant>(adapter, server, Service::Dynoforms);
  Add<ReportsServant>(adapter, server, Service::Reports);
  Add<LumarServant>(adapter, server, Service::Lumar);
  Add<ASManageServant>(adapter, server, Service::ASManage);
}

}  // namespace server
