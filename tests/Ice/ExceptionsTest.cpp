// The four user exceptions of every module, raised by the double and received with their members.

#include "IceTestSupport.h"

#include "Platform/Rtl/Strings.h"

#include <gtest/gtest.h>

using server::Answer;
using server::RemoteError;
using namespace ice_test;

TEST(Ice, EachModuleExceptionArrivesWithItsMembers) {
  struct Case {
    RemoteError::Kind kind;
    const char* name;
  };
  const Case cases[] = {{RemoteError::Kind::Base, "BaseException"},
                        {RemoteError::Kind::Security, "SecurityException"},
                        {RemoteError::Kind::Database, "DatabaseException"},
                        {RemoteError::Kind::Unknown, "UnknownException"}};
  Loopback lb;
  server::ForEachModule([&](auto module) {
    using M = decltype(module);
    auto proxy = lb.Proxy<M>();
    ASSERT_NE(proxy, nullptr);
    const auto& op = M::Operations().back();
    for (const Case& c : cases) {
      const std::string where = std::string(M::moduleName) + "::" + c.name;
      // Codes beyond 32 bits and negative ones, to see that all 64 bits travel.
      const RemoteError error{c.kind, 0x1'0000'0066, rtl::StringToUtf8(u"Нет доступа к таблице «Клиенты»"),
                              -0x2'0000'0001};
      lb.server.ScriptNext(M::service, op.name, Answer::Raise(error));
      try {
        (proxy.get()->*op.call)(server::ToIce<M>({}), Ice::noExplicitContext);
        ADD_FAILURE() << where << " was not raised";
      } catch (const typename M::BaseException& e) {
        EXPECT_EQ(e.ice_id(), "::" + where);
        EXPECT_EQ(e.Code, error.Code) << where;
        EXPECT_EQ(rtl::Utf8ToString(e.Text), u"Нет доступа к таблице «Клиенты»") << where;
        const auto* database = dynamic_cast<const typename M::DatabaseException*>(&e);
        EXPECT_EQ(database != nullptr, c.kind == RemoteError::Kind::Database) << where;
        if (database) {
          EXPECT_EQ(database->DatabaseCode, error.DatabaseCode);
        }
        // The module's own UnknownException, not the Ice run time's.
        EXPECT_EQ(dynamic_cast<const typename M::UnknownException*>(&e) != nullptr,
                  c.kind == RemoteError::Kind::Unknown)
            << where;
        EXPECT_EQ(dynamic_cast<const typename M::SecurityException*>(&e) != nullptr,
                  c.kind == RemoteError::Kind::Security)
            << where;
      }
    }
  });
}
