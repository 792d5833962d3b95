#include "Platform/Rtl/Classes.h"
#include "TempDir.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

using testing_support::Hex;

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

String ToString(const std::filesystem::path& path) { return rtl::Utf8ToString(path.string()); }

std::vector<String> Items(const TStrings& list) {
  std::vector<String> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

std::string Content(TStream& stream) {
  const std::int64_t keep = stream.Position();
  std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), stream.Size());
  stream.SetPosition(keep);
  return bytes;
}

template <class E>
String RaisedMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  }
  return u"(nothing raised)";
}

TEST(Rtl, MemoryStreamPositionSizeAndCopy) {
  TMemoryStream m;
  m.WriteBuffer("abcdef", 6);
  EXPECT_EQ(m.Position(), 6);
  EXPECT_EQ(m.Seek(-2, soFromEnd), 4);
  EXPECT_EQ(m.Seek(-1, soFromCurrent), 3);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 3);  // short at the end
  EXPECT_EQ(std::string(buf, 3), "def");
  EXPECT_EQ(m.Read(buf, 1), 0);
  m.SetPosition(4);
  EXPECT_THROW(m.ReadBuffer(buf, 3), EReadError);
  EXPECT_THROW(m.Seek(-1, soFromBeginning), EStreamError);

  // Writing past the end fills the gap with zeros; shrinking pulls the position back.
  m.SetPosition(8);
  m.WriteBuffer("Z", 1);
  EXPECT_EQ(Hex(Content(m)), "61 62 63 64 65 66 00 00 5A");
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);
  EXPECT_EQ(Content(m), "ab");
  EXPECT_GE(m.Capacity(), m.Size());
  m.SetCapacity(0);
  EXPECT_EQ(m.Capacity(), 2);  // never below the size

  // CopyFrom: a count from the source's position, or 0 for all of it from the start.
  TMemoryStream source;
  source.WriteBuffer("0123456789", 10);
  source.SetPosition(3);
  TMemoryStream target;
  EXPECT_EQ(target.CopyFrom(source, 4), 4);
  EXPECT_EQ(Content(target), "3456");
  EXPECT_EQ(target.CopyFrom(source, 0), 10);
  EXPECT_EQ(Content(target), "34560123456789");
  source.SetPosition(8);
  EXPECT_THROW(target.CopyFrom(source, 5), EReadError);

  // Load takes the whole source whatever its position; save writes the whole content.
  source.SetPosition(5);
  m.LoadFromStream(source);
  EXPECT_EQ(Content(m), "0123456789");
  TMemoryStream saved;
  m.SetPosition(7);
  m.SaveToStream(saved);
  EXPECT_EQ(Content(saved), "0123456789");
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);

  // Room written in place: past the end the gap is cleared first; within, the size stays.
  m.WriteBuffer("abc", 3);
  m.SetPosition(5);
  std::memcpy(m.WriteRoom(4), "xyz", 3);
  m.Wrote(3);
  EXPECT_EQ(Hex(Content(m)), "61 62 63 00 00 78 79 7A");
  EXPECT_EQ(m.Position(), 8);
  m.SetPosition(1);
  *m.WriteRoom(1) = 'B';
  m.Wrote(1);
  EXPECT_EQ(Hex(Content(m)), "61 42 63 00 00 78 79 7A");
  EXPECT_EQ(m.Position(), 2);
  m.Clear();

  const TStringStream text(u"Счёт №1");
  EXPECT_EQ(Hex(text.Bytes()), "D1 F7 B8 F2 20 B9 31");
  EXPECT_EQ(text.DataString(), u"Счёт №1");
}

TEST(Rtl, LargeStreamMemoryServesTheThreadsNextStreamOfItsSize) {
  constexpr std::int64_t kLarge = 3 << 20;
  const void* memory = nullptr;
  {
    TMemoryStream first;
    first.SetSize(kLarge);
    memory = first.Memory();
  }
  // Other memory of its size, a small stream leave it be; the next stream of its size takes it,
  // empty and cleared as it grows.
  const std::vector<char> between(kLarge);
  EXPECT_NE(static_cast<const void*>(between.data()), memory);
  TMemoryStream small;
  small.WriteBuffer("abc", 3);
  EXPECT_NE(small.Memory(), memory);
  TMemoryStream next;
  next.SetSize(kLarge - 100);
  EXPECT_EQ(next.Memory(), memory);
  EXPECT_EQ(next.Size(), kLarge - 100);
  const auto* bytes = static_cast<const unsigned char*>(next.Memory());
  EXPECT_TRUE(std::all_of(bytes, bytes + next.Size(), [](unsigned char b) { return b == 0; }));
  // Memory that another thread let go is that thread's.
  {
    TMemoryStream other;
    other.SetSize(kLarge);
    memory = other.Memory();
  }
  std::thread([&] {
    TMemoryStream there;
    there.SetSize(kLarge);
    EXPECT_NE(there.Memory(), memory);
  }).join();
  rtl::FreeKeptStreamMemory();
}

TEST(Rtl, FileStreamOpenModesAndErrors) {
  TempDir dir;
  const String name = ToString(dir / "Отчёт.bin");
  {
    TFileStream f(name, fmCreate | fmShareExclusive);
    f.WriteBuffer("hello world", 11);
    EXPECT_EQ(f.Size(), 11);
    f.SetSize(5);
    EXPECT_EQ(f.Position(), 5);
  }
  EXPECT_EQ(ReadBytes(dir / "Отчёт.bin"), "hello");  // the name reached the disk as UTF-8
  {
    TFileStream f(name, fmOpenReadWrite);
    f.Seek(0, soFromEnd);
    f.WriteBuffer("!", 1);
    f.SetPosition(0);
    char buf[6];
    f.ReadBuffer(buf, 6);
    EXPECT_EQ(std::string(buf, 6), "hello!");
  }
  {
    TFileStream f(name, fmOpenRead | fmShareDenyNone);
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
    TMemoryStream m;
    m.LoadFromFile(name);
    EXPECT_EQ(Content(m), "hello!");
    m.SaveToFile(ToString(dir / "copy.bin"));
    EXPECT_EQ(ReadBytes(dir / "copy.bin"), "hello!");
  }

  const String missing = ToString(dir / "missing.bin");
  EXPECT_EQ(RaisedMessage<EFOpenError>([&] { TFileStream f(missing, fmOpenRead); }),
            u"Cannot open file \"" + missing + u"\". No such file or directory");
  const String noFolder = ToString(dir / "none" / "x.bin");
  EXPECT_EQ(RaisedMessage<EFCreateError>([&] { TFileStream f(noFolder, fmCreate); }),
            u"Cannot create file \"" + noFolder + u"\". No such file or directory");
  EXPECT_THROW(TFileStream(ToString(dir.Path()), fmOpenRead), EFOpenError);
}

TEST(Rtl, StringListSortOfAnOrderedListKeepsItsItemsAndTellsOfTheChange) {
  // A list already in order (equal items included) is left as it is; a list out of order only at its
  // end is sorted whole.
  const struct {
    std::vector<String> items;
    std::vector<String> sorted;
  } cases[] = {
      {{u"a", u"A", u"b", u"B", u"c"}, {u"a", u"A", u"b", u"B", u"c"}},
      {{u"A", u"a", u"b", u"B", u"a"}, {u"A", u"a", u"a", u"b", u"B"}},
      {{u"b", u"a"}, {u"a", u"b"}},
      {{u"x"}, {u"x"}},
  };
  for (const auto& c : cases) {
    TStringList list;
    for (const String& s : c.items) list.Add(s);
    int changes = 0;
    list.OnChange = [&](TObject*) { ++changes; };
    list.SetSorted(true);
    EXPECT_EQ(Items(list), c.sorted);
    EXPECT_EQ(changes, c.items.size() > 1 ? 1 : 0);
  }
}

TEST(Rtl, StringListSortedFindAndDuplicates) {
  TStringList list;
  list.SetSorted(true);
  for (const char16_t* s : {u"Яблоко", u"арбуз", u"Вишня", u"банан"}) list.Add(s);
  EXPECT_EQ(Items(list), (std::vector<String>{u"арбуз", u"банан", u"Вишня", u"Яблоко"}));
  int index = -1;
  EXPECT_TRUE(list.Find(u"ВИШНЯ", index));  // case does not matter by default
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.Find(u"Груша", index));
  EXPECT_EQ(index, 3);  // where it would go
  EXPECT_EQ(list.IndexOf(u"яблоко"), 3);

  // Duplicates: ignored (the existing index comes back), refused, or accepted.
  EXPECT_EQ(list.Add(u"БАНАН"), 1);
  EXPECT_EQ(list.Count(), 4);
  list.SetDuplicates(dupError);
  EXPECT_EQ(RaisedMessage<EStringListError>([&] { list.Add(u"банан"); }), u"String list does not allow duplicates");
  list.SetDuplicates(dupAccept);
  list.Add(u"Банан");
  list.Add(u"банан");
  EXPECT_EQ(list.Count(), 6);
  list.SetDuplicates(dupIgnore);
  EXPECT_TRUE(list.Find(u"банан", index));
  EXPECT_EQ(index, 1);  // the first of the equal ones

  // Case-sensitive ordering re-sorts the list.
  TStringList cs;
  cs.SetSorted(true);
  for (const char16_t* s : {u"b", u"B", u"a", u"A"}) cs.Add(s);
  EXPECT_EQ(cs.Count(), 2);
  cs.Clear();
  cs.SetCaseSensitive(true);
  for (const char16_t* s : {u"b", u"B", u"a", u"A"}) cs.Add(s);
  EXPECT_EQ(Items(cs), (std::vector<String>{u"A", u"B", u"a", u"b"}));
  EXPECT_EQ(cs.IndexOf(u"a"), 2);
  cs.SetCaseSensitive(false);
  EXPECT_EQ(cs.CommaText(), u"A,a,B,b");

  EXPECT_EQ(RaisedMessage<EStringListError>([&] { cs.Insert(0, u"x"); }), u"Operation not allowed on sorted list");
  EXPECT_THROW(cs.SetStrings(0, u"x"), EStringListError);
}

TEST(Rtl, StringListIndexErrorsObjectsAndOrder) {
  TStringList list;
  list.Add(u"a");
  list.Add(u"b");
  const std::vector<std::pair<std::function<void()>, String>> errors = {
      {[&] { (void)list.Strings(2); }, u"List index out of bounds (2)"},
      {[&] { list.Delete(-1); }, u"List index out of bounds (-1)"},
      {[&] { list.Insert(3, u"x"); }, u"List index out of bounds (3)"},
      {[&] { list.Exchange(0, 5); }, u"List index out of bounds (5)"},
      {[&] { list.SetObjects(7, nullptr); }, u"List index out of bounds (7)"},
  };
  for (const auto& [action, message] : errors) EXPECT_EQ(RaisedMessage<EStringListError>(action), message);
  list.Insert(2, u"c");  // at the end is allowed

  // Owned objects die with their items, and not on a move.
  struct Counted : TObject {
    explicit Counted(int& alive) : alive_(alive) { ++alive_; }
    ~Counted() override { --alive_; }
    int& alive_;
  };
  int alive = 0;
  {
    TStringList owner(true);
    auto* one = new Counted(alive);
    owner.AddObject(u"one", one);
    owner.AddObject(u"two", new Counted(alive));
    owner.AddObject(u"three", new Counted(alive));
    owner.AddObject(u"four", new Counted(alive));
    owner.Move(0, 3);
    EXPECT_EQ(Items(owner), (std::vector<String>{u"two", u"three", u"four", u"one"}));
    EXPECT_EQ(owner.IndexOfObject(one), 3);
    owner.Exchange(0, 3);
    EXPECT_EQ(owner.Objects(0), one);
    EXPECT_EQ(alive, 4);
    owner.Delete(0);
    EXPECT_EQ(alive, 3);
    owner.Delete(0);
    EXPECT_EQ(alive, 2);
  }
  EXPECT_EQ(alive, 0);

  // CustomSort compares by index and keeps the order of equal items.
  TStringList numbers;
  numbers.SetCommaText(u"10,9,100,09,1");
  numbers.CustomSort([](TStringList* l, int a, int b) { return StrToInt(l->Strings(a)) - StrToInt(l->Strings(b)); });
  EXPECT_EQ(numbers.CommaText(), u"1,9,09,10,100");
  numbers.Sort();
  EXPECT_EQ(numbers.CommaText(), u"09,1,10,100,9");
}

TEST(Rtl, StringListTextAndDelimitedText) {
  TStringList list;
  const std::vector<std::pair<String, std::vector<String>>> texts = {
      {u"", {}},
      {u"a\r\nb", {u"a", u"b"}},
      {u"a\nb\rc", {u"a", u"b", u"c"}},
      {u"a\r\n", {u"a"}},
      {u"a\r\n\r\n", {u"a", u""}},
      {u"\r\n", {u""}},
      {u"a\n\rb", {u"a", u"", u"b"}},
  };
  for (const auto& [text, items] : texts) {
    list.SetText(text);
    EXPECT_EQ(Items(list), items) << rtl::StringToUtf8(text);
  }
  list.SetCommaText(u"один,два");
  EXPECT_EQ(list.Text(), u"один\r\nдва\r\n");

  // Items to comma text.
  const std::vector<std::pair<std::vector<String>, String>> joins = {
      {{u"a", u"b c", u"d\"e", u""}, u"a,\"b c\",\"d\"\"e\","},
      {{u""}, u"\"\""},
      {{}, u""},
      {{u"x,y", u"Иванов И.И."}, u"\"x,y\",\"Иванов И.И.\""},
  };
  for (const auto& [items, text] : joins) {
    list.Clear();
    for (const String& s : items) list.Add(s);
    EXPECT_EQ(list.CommaText(), text);
  }
  // Comma text to items: blanks split outside quotes and are skipped around delimiters.
  const std::vector<std::pair<String, std::vector<String>>> splits = {
      {u"a b,c", {u"a", u"b", u"c"}},
      {u"  \"x, y\" , z", {u"x, y", u"z"}},
      {u"a,", {u"a", u""}},
      {u"a,,b", {u"a", u"", u"b"}},
      {u"\"a\"\"b\"", {u"a\"b"}},
      {u"\"open", {u"open"}},
  };
  for (const auto& [text, items] : splits) {
    list.SetCommaText(text);
    EXPECT_EQ(Items(list), items) << rtl::StringToUtf8(text);
  }

  list.SetDelimiter(u';');
  list.SetQuoteChar(u'\'');
  list.Clear();
  list.Add(u"x;y");
  list.Add(u"it's");
  list.Add(u"z,w");
  EXPECT_EQ(list.DelimitedText(), u"'x;y';'it''s';z,w");
  list.SetDelimitedText(u"'x;y';z,w");
  EXPECT_EQ(Items(list), (std::vector<String>{u"x;y", u"z,w"}));
}

TEST(Rtl, StringListNamesAndValues) {
  TStringList list;
  list.SetText(u"Host=127.0.0.1\r\nplain\r\nФормула=a=b\r\n");
  EXPECT_EQ(list.Names(0), u"Host");
  EXPECT_EQ(list.Names(1), u"");
  EXPECT_EQ(list.Values(u"HOST"), u"127.0.0.1");
  EXPECT_EQ(list.Values(u"формула"), u"a=b");
  EXPECT_EQ(list.ValueFromIndex(1), u"");
  EXPECT_EQ(list.IndexOfName(u"plain"), -1);

  list.SetValues(u"host", u"::1");  // replaced in place, under the name given
  list.SetValues(u"Port", u"4061");
  list.SetValues(u"Формула", u"");  // an empty value deletes the item
  list.SetValueFromIndex(0, u"localhost");
  EXPECT_EQ(Items(list), (std::vector<String>{u"host=localhost", u"plain", u"Port=4061"}));

  list.SetNameValueSeparator(u':');
  list.Add(u"Key:Value");
  EXPECT_EQ(list.Values(u"key"), u"Value");
}

TEST(Rtl, StringListChangeEvents) {
  TStringList list;
  std::vector<String> log;
  list.OnChanging = [&](TObject* sender) { log.push_back(sender == &list ? u"changing" : u"?"); };
  list.OnChange = [&](TObject*) { log.push_back(u"change"); };
  list.Add(u"a");
  EXPECT_EQ(log, (std::vector<String>{u"changing", u"change"}));
  log.clear();
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add(u"b");
  list.SetCommaText(u"x,y,z");
  list.EndUpdate();
  EXPECT_TRUE(log == std::vector<String>{u"changing"});
  list.EndUpdate();
  EXPECT_EQ(log, (std::vector<String>{u"changing", u"change"}));
}

TEST(Rtl, StringListFilesAndEncodings) {
  TempDir dir;
  TStringList list;
  list.Add(u"Полис №5");
  list.Add(u"ok");
  const String ansi = ToString(dir / "ansi.txt");
  list.SaveToFile(ansi);
  EXPECT_EQ(Hex(ReadBytes(dir / "ansi.txt")), "CF EE EB E8 F1 20 B9 35 0D 0A 6F 6B 0D 0A");
  const String utf8 = ToString(dir / "utf8.txt");
  list.SaveToFile(utf8, rtl::TextEncoding::Utf8);
  EXPECT_EQ(ReadBytes(dir / "utf8.txt"), "\xEF\xBB\xBF" + rtl::StringToUtf8(list.Text()));

  struct Case {
    std::string bytes;
    rtl::TextEncoding encoding;
  };
  const Case cases[] = {
      {"\xCF\xEE\xEB\xE8\xF1\r\nok", rtl::TextEncoding::Ansi},
      {"\xEF\xBB\xBF" + rtl::StringToUtf8(u"Полис\nok"), rtl::TextEncoding::Utf8},
      {"\xFF\xFE" + rtl::StringToUtf16LeBytes(u"Полис\rok"), rtl::TextEncoding::Utf16Le},
      {testing_support::Bytes({0xFE, 0xFF, 0x04, 0x1F, 0x04, 0x3E, 0x04, 0x3B, 0x04, 0x38, 0x04, 0x41, 0x00, 0x0A,
                               0x00, 0x6F, 0x00, 0x6B}),
       rtl::TextEncoding::Utf16Be},
  };
  for (const Case& c : cases) {
    WriteBytes(dir / "in.txt", c.bytes);
    TStringList loaded;
    loaded.LoadFromFile(ToString(dir / "in.txt"));
    EXPECT_EQ(Items(loaded), (std::vector<String>{u"Полис", u"ok"})) << Hex(c.bytes);
    EXPECT_EQ(loaded.Encoding(), c.encoding);
  }
  // A given encoding wins over detection; loading reads from the stream's position.
  TStringStream stream(rtl::StringToUtf8(u"xyПривет"));
  stream.SetPosition(2);
  TStringList given;
  given.LoadFromStream(stream, rtl::TextEncoding::Utf8);
  EXPECT_EQ(given.Text(), u"Привет\r\n");
  EXPECT_THROW(given.LoadFromFile(ToString(dir / "absent.txt")), EFOpenError);
}

TEST(Rtl, PointerList) {
  int a = 1, b = 2, c = 3;
  TList list;
  list.Add(&c);
  list.Add(nullptr);
  list.Add(&a);
  list.Insert(0, &b);
  list.Add(nullptr);
  EXPECT_EQ(list.Count(), 5);
  list.Pack();
  EXPECT_EQ(list.Count(), 3);
  list.Sort([](void* x, void* y) { return *static_cast<int*>(x) - *static_cast<int*>(y); });
  EXPECT_EQ(list[0], &a);
  EXPECT_EQ(list[2], &c);
  list.Move(0, 2);
  EXPECT_EQ(list.IndexOf(&a), 2);
  list.Exchange(0, 2);
  EXPECT_EQ(list.Items(0), &a);
  EXPECT_EQ(list.Remove(&b), 2);
  EXPECT_EQ(list.Remove(&b), -1);
  EXPECT_EQ(list.Count(), 2);
  list.SetCapacity(100);
  EXPECT_GE(list.Capacity(), 100);
  EXPECT_EQ(list.Items(1), &c);

  EXPECT_EQ(RaisedMessage<EListError>([&] { list.SetCapacity(1); }), u"List capacity out of bounds (1)");
  EXPECT_EQ(RaisedMessage<EListError>([&] { list.Delete(2); }), u"List index out of bounds (2)");
  EXPECT_EQ(RaisedMessage<EListError>([&] { list.Insert(-1, &a); }), u"List index out of bounds (-1)");
  EXPECT_EQ(RaisedMessage<EListError>([&] { list.Move(0, 2); }), u"List index out of bounds (2)");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace

// Adopted bytes read, seek and change in place as written ones do; growing past them, or a size set
// anew, moves them into the stream's own memory with nothing lost.
TEST(Rtl, MemoryStreamAdoptsBytesAsIfWritten) {
  const RawByteString bytes = "0123456789abcdefghij";
  for (const int change : {0, 1, 2, 3}) {
    SCOPED_TRACE(change);
    TMemoryStream adopted, written;
    RawByteString given = bytes;
    adopted.Adopt(std::move(given));
    written.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    written.SetPosition(0);
    for (TMemoryStream* s : {&adopted, &written}) {
      switch (change) {
        case 1:  // within the bytes
          s->SetPosition(5);
          s->WriteBuffer("XY", 2);
          break;
        case 2:  // past their end
          s->Seek(0, soFromEnd);
          s->WriteBuffer("tail", 4);
          break;
        case 3:  // shorter, then longer
          s->SetSize(4);
          s->SetSize(8);
          break;
        default: break;
      }
    }
    ASSERT_EQ(adopted.Size(), written.Size());
    EXPECT_EQ(std::string(static_cast<const char*>(adopted.Memory()), static_cast<std::size_t>(adopted.Size())),
              std::string(static_cast<const char*>(written.Memory()), static_cast<std::size_t>(written.Size())));
    char head[4] = {};
    adopted.SetPosition(0);
    EXPECT_EQ(adopted.Read(head, 4), 4);
    EXPECT_EQ(std::string(head, 4), "0123");
  }
  TMemoryStream cleared;
  cleared.Adopt(RawByteString(bytes));
  cleared.Clear();
  EXPECT_EQ(cleared.Size(), 0);
  cleared.WriteBuffer("ab", 2);
  EXPECT_EQ(std::string(static_cast<const char*>(cleared.Memory()), 2), "ab");
  cleared.Adopt(RawByteString());
  EXPECT_EQ(cleared.Size(), 0);
}
