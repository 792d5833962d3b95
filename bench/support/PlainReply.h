#pragma once
// The floor of reading a reply's tables: what a competent engineer would write with the fastest
// libraries at hand and none of the product's packet code. libdeflate inflates what the wire carried
// compressed (and checks its Adler-32), a search of the text finds each table's bytes, a fast Base64
// decoder (FastBase64.h) decodes them, and the memory table's stream reader takes the rows, as any
// reader of those bytes must.
#include "Floors.h"
#include "Platform/Rtl/Classes.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemData.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Data/MemDataFast.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// A reply as it travels: the packet text, deflated at level 9 when the wire carries it so.
struct WireReply {
  std::string bytes;
  std::size_t inflatedSize = 0;  // 0: not compressed
  uLong adler = 0;
};

inline WireReply OnTheWire(const std::string& text, bool compressed) {
  WireReply w;
  if (!compressed) {
    w.bytes = text;
    return w;
  }
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  w.bytes.resize(size);
  compress2(reinterpret_cast<Bytef*>(w.bytes.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uLong>(text.size()), 9);
  w.bytes.resize(size);
  w.inflatedSize = text.size();
  w.adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  return w;
}

// The reply's text inflated from the wire by libdeflate, as fast an inflater as there is (the
// stream's own checksum checked), into room of its inflated size; false when it does not inflate.
inline bool InflateFast(const WireReply& wire, char* into) {
  static libdeflate_decompressor* const inflater = libdeflate_alloc_decompressor();
  std::size_t size = 0;
  return libdeflate_zlib_decompress(inflater, wire.bytes.data(), wire.bytes.size(), into, wire.inflatedSize, &size) ==
             LIBDEFLATE_SUCCESS &&
         size == wire.inflatedSize;
}

// The same as text; empty when it does not inflate.
inline std::string InflatedFast(const WireReply& wire) {
  std::string text(wire.inflatedSize, '\0');
  if (!InflateFast(wire, text.data())) return std::string();
  return text;
}

// The client's replies as its floors read them: each inflated and read into its memory table by the
// data-set packet reader; false when one does not inflate.
inline bool ReadWireReplies(const std::vector<WireReply>& wires, TdxMemData* tables) {
  bool inflated = true;
  for (std::size_t i = 0; i < wires.size(); ++i) {
    std::string text = InflatedFast(wires[i]);
    if (text.empty()) inflated = false;
    TPacker packet(&text);
    GetDataSetFromPacket(&packet, &tables[i], 0, false);
  }
  return inflated;
}

// Base64 (in lines, as the packet writes it) decoded into the stream's memory, from its start;
// false for a text that is not Base64.
inline bool DecodeBase64(std::string_view text, TMemoryStream& into) {
  into.SetSize(static_cast<std::int64_t>(text.size() / 4 * 3 + 3));  // not cleared
  const long n = DecodeBase64To(text, static_cast<unsigned char*>(into.Memory()));
  if (n < 0) return false;
  into.SetSize(n);
  into.SetPosition(0);
  return true;
}

// Reads every table of a reply into memory tables; the rows read, or -1 when the reply does not read.
inline long ReadReplyTables(const WireReply& reply) {
  std::unique_ptr<char[]> inflated;  // not cleared: the inflater fills it
  std::string_view text = reply.bytes;
  if (reply.inflatedSize > 0) {
    inflated.reset(new char[reply.inflatedSize]);
    if (!InflateFast(reply, inflated.get())) return -1;
    text = std::string_view(inflated.get(), reply.inflatedSize);
  }
  long rows = 0;
  for (int n = 0;; ++n) {
    const std::string name = "Name='TABLE" + std::to_string(n) + ".DATA'";
    const std::size_t at = text.find(name);
    if (at == std::string_view::npos) break;
    const std::size_t open = text.find('>', at);
    const std::size_t close = text.find('<', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return -1;
    // Compressed values are not read here: the replies measured carry none.
    if (text.substr(at, open - at).find("Compressed='1'") != std::string_view::npos) return -1;
    TMemoryStream stream;
    if (!DecodeBase64(text.substr(open + 1, close - open - 1), stream)) return -1;
    TdxMemDataFast table(nullptr);
    table.CreateFieldsFromStream(stream);
    stream.SetPosition(0);
    table.LoadFromStream(stream);
    rows += table.RecordCount();
  }
  return rows;
}

}  // namespace bench
