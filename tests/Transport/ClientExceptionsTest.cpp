// The client exception classes, and the conversion of what an Ice call raised into them for each of
// the six modules.

#include "Transport/IceExceptionMapping.h"

#include "server/IceModules.h"
#include "TestText.h"

#include <Ice/LocalException.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// What RaiseClientException made of the exception that throwIt raises.
template <class M>
std::exception_ptr Converted(const std::function<void()>& throwIt) {
  // The inner handler hands whatever throwIt raised to the conversion while it is still being
  // handled; the outer one catches what the conversion throws in its place. The result can be kept
  // and examined after both handlers have ended.
  try {
    try {
      throwIt();
    } catch (...) {
      // The three template arguments are the exception types of module M alone, so the same raised
      // exception can convert differently from one module to the next.
      transport::RaiseClientException<typename M::SecurityException, typename M::DatabaseException,
                                      typename M::UnknownException>(std::current_exception());
    }
  } catch (...) {
    return std::current_exception();
  }
  // Reached only when throwIt raised nothing or the conversion returned instead of throwing.
  return nullptr;
}

// Rethrows the converted exception and copies it out as an E. Another class of the framework is
// reported by its name and gives an empty optional, which stops the caller at its ASSERT_TRUE. An
// exception outside the framework's hierarchy passes through to the test runner.
template <class E>
std::optional<E> As(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    // A copy, so that the fields can be read after the handler has ended. This clause stands
    // before the one for Exception because handlers are tried in order and the base would take
    // every E.
    return e;
  } catch (const Exception& e) {
    ADD_FAILURE() << "another class: " << rtl::StringToUtf8(e.ClassName());
  }
  return std::nullopt;
}

}  // namespace

TEST(Transport, ClientExceptionsCarryCodeTextAndTheirOwnFields) {
  const BaseException base(7, u"Ошибка вызова");
  EXPECT_EQ(base.Message(), u"Ошибка вызова");
  EXPECT_EQ(base.Text, u"Ошибка вызова");
  EXPECT_EQ(base.Code, 7);

  const DatabaseException database(10, -20999, u"ORA-20999");
  // The copy has to keep both numbers, the call's own code and the database's, since they are
  // separate fields.
  const DatabaseException copy = database;
  EXPECT_EQ(copy.Code, 10);
  EXPECT_EQ(copy.DatabaseCode, -20999);
  EXPECT_EQ(copy.Message(), u"ORA-20999");
  EXPECT_EQ(copy.ClassName(), u"DatabaseException");

  const InternalException internal("Ice::ConnectionLostException", u"connection lost");
  EXPECT_EQ(internal.Code, 0);
  EXPECT_EQ(internal.Message(), internal.Text);
  EXPECT_EQ(internal.IceName, "Ice::ConnectionLostException");

  const OtherException other(kOtherExceptionText);
  EXPECT_EQ(other.Code, 0);
  EXPECT_EQ(other.Message(), u"Other exception");

  // The stores catch them in order as the framework's exceptions.
  const SecurityException security(102, u"Сеанс устарел");
  // Through a reference to the base the object still names its real class, and the casts tell the
  // security exception from its sibling UnknownException.
  const Exception& framework = security;
  EXPECT_EQ(framework.ClassName(), u"SecurityException");
  EXPECT_NE(dynamic_cast<const BaseException*>(&framework), nullptr);
  EXPECT_EQ(dynamic_cast<const UnknownException*>(&framework), nullptr);
}

TEST(Transport, IceExceptionsOfEveryModuleBecomeClientExceptions) {
  const std::string text = rtl::StringToUtf8(u"Нет доступа к таблице «Клиенты»");
  // Codes beyond 32 bits keep their low 32 bits.
  const long long code = 0x1'0000'0066;  // 102
  // The low 32 bits of this value are 0xFFFFFFFF, which read as a signed number give -1; those of
  // the code above are 0x66, which is 102.
  const long long databaseCode = -0x2'0000'0001;
  // The module object only carries a type: the body is compiled once for each module, and M
  // supplies its exception classes and name.
  server::ForEachModule([&](auto module) {
    using M = decltype(module);
    SCOPED_TRACE(M::moduleName);
    const auto security = As<SecurityException>(Converted<M>([&] { throw typename M::SecurityException(code, text); }));
    // A failed ASSERT leaves only this lambda, not the whole test, and the trace above tells which
    // module it was.
    ASSERT_TRUE(security);
    EXPECT_EQ(security->Code, 102);
    EXPECT_EQ(security->Text, u"Нет доступа к таблице «Клиенты»");
    EXPECT_EQ(security->Message(), security->Text);

    // The two numbers must not change places: -5 fits and stays as it is, while the database code
    // is cut to -1.
    const auto database =
        As<DatabaseException>(Converted<M>([&] { throw typename M::DatabaseException(-5, text, databaseCode); }));
    ASSERT_TRUE(database);
    EXPECT_EQ(database->Code, -5);
    EXPECT_EQ(database->DatabaseCode, -1);
    EXPECT_EQ(database->Text, u"Нет доступа к таблице «Клиенты»");

    const auto unknown = As<UnknownException>(Converted<M>([&] { throw typename M::UnknownException(206, text); }));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->Code, 206);
    EXPECT_EQ(unknown->ClassName(), u"UnknownException");

    // A plain BaseException of the module loses its code and text: only Ice's name and description.
    const auto plain = As<InternalException>(Converted<M>([&] { throw typename M::BaseException(55, text); }));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->Code, 0);
    EXPECT_EQ(plain->IceName, std::string(M::moduleName) + "::BaseException");
    // The description repeats Ice's name for the exception, while the next check shows that
    // nothing of the server's own text has come along.
    EXPECT_NE(plain->Text.find(rtl::Utf8ToString(plain->IceName)), String::npos) << rtl::StringToUtf8(plain->Text);
    EXPECT_EQ(plain->Text.find(u"Клиенты"), String::npos);
  });
}

TEST(Transport, IceRunTimeErrorsBecomeInternalAndTheRestOther) {
  using M = server::DynoformsModule;
  struct Case {
    std::function<void()> raise;
    const char* iceName;
  };
  // One row differs in name from what it raises: the invocation time-out is expected under
  // Ice::TimeoutException, the class it derives from in Ice, so callers have a single time-out
  // name to look for.
  const Case cases[] = {
      {[] { throw Ice::ConnectionRefusedException(__FILE__, __LINE__, 111); }, "Ice::ConnectionRefusedException"},
      {[] { throw Ice::ConnectionLostException(__FILE__, __LINE__, 104); }, "Ice::ConnectionLostException"},
      {[] { throw Ice::InvocationTimeoutException(__FILE__, __LINE__); }, "Ice::TimeoutException"},
      {[] { throw Ice::ConnectFailedException(__FILE__, __LINE__, 113); }, "Ice::ConnectFailedException"},
      {[] { throw Ice::ObjectNotExistException(__FILE__, __LINE__); }, "Ice::ObjectNotExistException"},
      {[] { throw IceUtil::NullHandleException(__FILE__, __LINE__); }, "IceUtil::NullHandleException"},
      // Another module's specific exception is not this adaptor's: it maps by name only.
      {[] { throw LumarIce::SecurityException(102, "x"); }, "LumarIce::SecurityException"},
  };
  for (const Case& c : cases) {
    // M stays the Dynoforms module for every row, which is what makes the Lumar exception in the
    // last one foreign to the conversion.
    const auto internal = As<InternalException>(Converted<M>(c.raise));
    ASSERT_TRUE(internal);
    EXPECT_EQ(internal->IceName, c.iceName);
    EXPECT_EQ(internal->Code, 0);
    EXPECT_FALSE(internal->Text.empty()) << c.iceName;
  }

  // Not an Ice exception: a time-out setting that is not a number, or anything at all.
  const std::function<void()> others[] = {[] { StrToInt(u"шестьсот"); }, [] { throw 42; },
                                          [] { throw SecurityException(102, u"nested"); }};
  // The third case is already a client exception, yet it is not passed through: its code 102 and
  // its text are replaced by 0 and the fixed text.
  for (const auto& raise : others) {
    const auto other = As<OtherException>(Converted<M>(raise));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->Code, 0);
    EXPECT_EQ(other->Text, u"Other exception");
  }
}
