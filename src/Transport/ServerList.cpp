#include "Transport/ServerList.h"

#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Download/HttpFtpGrabber.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Text/TextUtils.h"

#include <pugixml.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <limits>
#include <mutex>
#include <random>

namespace {

constexpr unsigned kLocatorTimeoutMs = 30000;

int ClockRandom(int bound) {
  std::mt19937 generator(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return bound > 0 ? static_cast<int>(generator() % static_cast<unsigned>(bound)) : 0;
}

// A whole decimal number of 32 bits with an optional sign, nothing else.
int StrictInt(const pugi::xml_node& element, const char* attribute) {
  const std::string text = element.attribute(attribute).value();
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) negative = text[i++] == '-';
  if (i == text.size()) throw EConvertError(u"'" + rtl::Utf8ToString(text) + u"' is not a valid integer value");
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || value > std::numeric_limits<int>::max())
      throw EConvertError(u"'" + rtl::Utf8ToString(text) + u"' is not a valid integer value");
    value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
    throw EConvertError(u"'" + rtl::Utf8ToString(text) + u"' is not a valid integer value");
  return static_cast<int>(value);
}

String Attribute(const pugi::xml_node& element, const char* attribute) {
  return rtl::Utf8ToString(element.attribute(attribute).value());
}

// The file's text as UTF-8: written by this client in the system code page, by others perhaps in
// UTF-8 (with or without its byte-order mark).
std::string TextAsUtf8(std::string bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (rtl::IsValidUtf8(bytes)) return bytes;
  return rtl::StringToUtf8(rtl::AnsiToString(bytes));
}

// Only the predefined entities and character references: a server list declares none of its own.
void CheckReferences(std::string_view text) {
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    const std::size_t end = text.find(';', at);
    const std::string_view name = end == std::string_view::npos ? text.substr(at + 1, 12) : text.substr(at + 1, end - at - 1);
    bool known = name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
    if (!known && name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      known = !digits.empty() && digits.size() <= 6 &&
              digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string_view::npos;
    }
    if (end == std::string_view::npos || !known)
      throw Exception(u"Недопустимая ссылка на сущность: &" + rtl::Utf8ToString(name));
  }
}

struct ParseTarget {
  String& version;
  TServerLocatorList& locators;
  TServerConnectionGroupList& groups;
  const std::function<int(int)>& random;
};

// Reads a server list into the target, item by item; raises Exception (EConvertError for a number)
// at the first fault, leaving what was read before it in the target.
void ParseServerList(const std::string& bytes, ParseTarget target) {
  if (bytes.size() > transport::kMaxServerListBytes)
    throw Exception(u"Файл больше " + IntToStr(static_cast<int>(transport::kMaxServerListBytes)) + u" байт");
  const std::string text = TextAsUtf8(bytes);
  CheckReferences(text);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed)
    throw Exception(rtl::Utf8ToString(parsed.description()) + u" (позиция " + IntToStr(static_cast<int>(parsed.offset)) +
                    u")");
  for (const pugi::xml_node& node : document.children())
    if (node.type() == pugi::node_doctype) throw Exception(u"Файл содержит описание типа документа (DTD)");
  const pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != "remote") throw Exception(u"Корневой элемент не \"remote\"");

  target.version = Attribute(root, "version");
  for (const pugi::xpath_node& found : document.select_nodes("/remote/locators/locator")) {
    const pugi::xml_node node = found.node();
    auto locator = std::make_unique<TServerLocator>();
    locator->Url = Attribute(node, "url");
    locator->Priority = StrictInt(node, "priority");
    target.locators.Items.push_back(std::move(locator));
  }
  for (const pugi::xpath_node& found : document.select_nodes("/remote/servergroups/servergroup")) {
    const pugi::xml_node node = found.node();
    auto group = std::make_unique<TServerConnectionGroup>(target.groups.ServerType);
    group->Random = target.random;
    group->Name = Attribute(node, "name");
    group->Priority = StrictInt(node, "priority");
    for (const pugi::xml_node& serverNode : node.children("server")) {
      const String type = Attribute(serverNode, "type");
      if (type.empty() || type != target.groups.ServerType) continue;
      auto server = std::make_unique<TServerConnection>();
      server->Type = target.groups.ServerType;
      server->Name = Attribute(serverNode, "name");
      server->Host = Attribute(serverNode, "host");
      server->Port = StrictInt(serverNode, "port");
      if (server->Port <= 0 || server->Port > 65535)
        throw EConvertError(u"Порт вне допустимого диапазона: " + IntToStr(server->Port));
      group->AddServer(std::move(server));
    }
    target.groups.Items.push_back(std::move(group));
  }
}

std::string ReadWholeFile(const String& fileName) {
  const std::filesystem::path path(rtl::StringToUtf8(fileName));
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw EInOutError(u"Не удается прочитать файл " + fileName);
  if (size > transport::kMaxServerListBytes)
    throw Exception(u"Файл больше " + IntToStr(static_cast<int>(transport::kMaxServerListBytes)) + u" байт");
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw EInOutError(u"Не удается прочитать файл " + fileName);
  return bytes;
}

}  // namespace

void TServerConnectionGroup::AddServer(std::unique_ptr<TServerConnection> server) {
  if (!ServerType.empty() && server && ServerType == server->Type) Servers.push_back(std::move(server));
}

int TServerConnectionGroup::Remaining() const {
  const int count = static_cast<int>(Servers.size());
  return Current != nullptr ? count - 1 : count;
}

TServerConnection* TServerConnectionGroup::GetNext() {
  if (Current != nullptr) {
    std::erase_if(Servers, [&](const auto& s) { return s.get() == Current; });
    Current = nullptr;
  }
  if (Servers.empty()) return nullptr;
  const int count = static_cast<int>(Servers.size());
  const int draw = Random ? Random(10 * count) : ClockRandom(10 * count);
  Current = Servers[static_cast<std::size_t>(((draw % count) + count) % count)].get();
  return Current;
}

TServerLocator* TServerLocatorList::GetNext() {
  if (Current != nullptr) std::erase_if(Items, [&](const auto& l) { return l.get() == Current; });
  const int best = transport::PickByPriority(Items);
  Current = best < 0 ? nullptr : Items[static_cast<std::size_t>(best)].get();
  return Current;
}

void TServerLocatorList::Clear() {
  Current = nullptr;
  Items.clear();
}

TServerConnectionGroup* TServerConnectionGroupList::GetNext() {
  if (Current != nullptr) std::erase_if(Items, [&](const auto& g) { return g.get() == Current; });
  const int best = transport::PickByPriority(Items);
  Current = best < 0 ? nullptr : Items[static_cast<std::size_t>(best)].get();
  return Current;
}

void TServerConnectionGroupList::Clear() {
  Current = nullptr;
  Items.clear();
}

namespace transport {

String ServerListPath() {
  const String option = GetCommandLineOption(u"xml");
  if (!option.empty() && FileExists(option)) return option;
  const String own = rtl::UserDataDir() + u"servers.xml";
  const String office = rtl::SystemConfigDir() + u"servers.xml";
  if (FileExists(own) || !FileExists(office)) return own;
  // The user's copy starts as the office's: the refresh from the locators rewrites it, which the
  // office's file, read-only to users, would refuse.
  try {
    WriteFileAtomically(own, ReadWholeFile(office), u"Не удается записать файл " + own);
    return own;
  } catch (const Exception& e) {
    WriteLog(u"ServerListPath", e.Message(), llWarning);
  }
  return office;
}

std::string FetchOverHttp(const String& url, std::size_t maxBytes, unsigned timeoutMs) {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool done = false;
    String error;
    std::string body;
  } state;
  auto finish = [&state](auto&& change) {
    std::lock_guard lock(state.mutex);
    change();
    state.changed.notify_all();
  };

  const String tooLarge = u"Ответ больше " + IntToStr(static_cast<std::int64_t>(maxBytes)) + u" байт";
  THttpFtpGrabber grabber;
  grabber.Url = url;
  grabber.OutputMode = omStream;
  // The grabber counts what arrives, whether the answer announced its length or not (its progress
  // tells no position then).
  grabber.MaxSize = static_cast<std::int64_t>(maxBytes);
  grabber.OnProgress = TJvHTTPProgressEvent(
      [&](TObject*, std::int32_t, std::int64_t position, std::int64_t total, const String&, bool& goOn) {
        if (static_cast<std::uint64_t>(std::max(position, total)) <= maxBytes) return;
        goOn = false;
        finish([&] { state.error = tooLarge; });
      });
  grabber.OnDoneStream = TJvDoneStreamEvent([&](TObject*, TStream* stream, std::int64_t size, const String&) {
    std::string body(static_cast<std::size_t>(size), '\0');
    stream->SetPosition(0);
    if (size > 0) stream->ReadBuffer(body.data(), size);
    finish([&] {
      state.body = std::move(body);
      state.done = true;
    });
  });
  grabber.OnError = TJvErrorEvent([&](TObject*, const String& message) {
    finish([&] { state.error = message == AnswerTooLargeMessage(grabber.MaxSize) ? tooLarge : message; });
  });
  grabber.OnClosed = TNotifyEvent([&](TObject*) { finish([&] { state.closed = true; }); });
  grabber.Execute();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto over = [&] {
    std::lock_guard lock(state.mutex);
    return state.closed;
  };
  // The grabber's events arrive through the main thread's queue.
  if (rtl::IsMainThread()) {
    while (!over() && std::chrono::steady_clock::now() < deadline) CheckSynchronize(20);
  } else {
    std::unique_lock lock(state.mutex);
    state.changed.wait_until(lock, deadline, [&] { return state.closed; });
  }
  if (!over()) {
    grabber.Terminate();
    throw Exception(u"Нет ответа за " + IntToStr(static_cast<int>(timeoutMs / 1000)) + u" с");
  }
  std::lock_guard lock(state.mutex);
  if (!state.error.empty()) throw Exception(state.error);
  if (!state.done) throw Exception(u"Загрузка прервана");
  return state.body;
}

}  // namespace transport

TServerConnectionList::TServerConnectionList(const String& filePath, const String& serverType,
                                             transport::ServerListOptions options)
    : FilePath(filePath), ServerType(serverType), Groups(serverType), options_(std::move(options)) {
  if (!ParseFile()) AddDefaultLocator();
  if (UpdateFromLocators()) ParseFile();
}

TServerConnection* TServerConnectionList::GetNextServer() {
  TServerConnectionGroup* group = Groups.GetCurrentOrNext();
  while (group != nullptr && group->Remaining() == 0) group = Groups.GetNext();
  return group != nullptr ? group->GetNext() : nullptr;
}

bool TServerConnectionList::ParseFile() {
  Groups.Clear();
  Locators.Clear();
  String failure;
  try {
    if (!FileExists(FilePath)) throw Exception(u"Не найден файл");
    ParseServerList(ReadWholeFile(FilePath), {Version, Locators, Groups, options_.random});
    return true;
  } catch (const Exception& e) {
    failure = e.Message();
  } catch (...) {
    failure = u"Неизвестная ошибка";
  }
  WriteLog(u"ParseFile", u"Ошибка обработки XML файла " + FilePath + u": " + failure, llError);
  Application->MessageBox(u"Ошибка обработки файла servers.xml \nБудет загружен новый файл", Application->Title(), MB_OK);
  return false;
}

void TServerConnectionList::AddDefaultLocator() {
  String url = options_.defaultLocator;
  if (url.empty() && SystemSettings != nullptr) {
    try {
      url = Trim(SystemSettings->Read(transport::kServerListLocatorSetting, false));
    } catch (const Exception& e) {
      WriteLog(u"AddDefaultLocator", e.Message(), llWarning);
    }
  }
  if (url.empty()) url = transport::kBuiltInServerListLocator;
  auto locator = std::make_unique<TServerLocator>();
  locator->Url = url;
  locator->Priority = 1;
  Locators.Items.push_back(std::move(locator));
}

bool TServerConnectionList::UpdateFromLocators() {
  while (TServerLocator* locator = Locators.GetNext())
    if (UpdateFromLocator(locator)) return true;
  return false;
}

bool TServerConnectionList::UpdateFromLocator(TServerLocator* locator) {
  const String head = u"Ошибка загрузки файла с " + locator->Url + u" в файл " + FilePath;
  try {
    const std::string body = options_.fetch ? options_.fetch(locator->Url)
                                            : transport::FetchOverHttp(locator->Url, transport::kMaxServerListBytes,
                                                                       kLocatorTimeoutMs);
    // Checked whole before it may replace the file.
    String version;
    TServerLocatorList locators;
    TServerConnectionGroupList groups(ServerType);
    ParseServerList(body, {version, locators, groups, options_.random});
    WriteFileAtomically(FilePath, rtl::StringToAnsi(rtl::Utf8ToString(TextAsUtf8(body))),
                             u"Не удается записать файл " + FilePath);
    return true;
  } catch (const Exception& e) {
    WriteLog(u"UpdateFromLocator", head + u": " + e.Message(), llWarning);
  } catch (...) {
    WriteLog(u"UpdateFromLocator", head + u": Неизвестная ошибка", llWarning);
  }
  return false;
}
