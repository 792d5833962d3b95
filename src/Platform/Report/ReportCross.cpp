#include "Platform/Report/ReportCross.h"

#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Rtl/SysUtils.h"

#include <algorithm>
#include <cmath>

namespace frx::fr3 {

namespace {

// A number of a value: numbers as they are, texts written with a dot or a decimal comma.
bool CrossNumber(const Variant& v, double& out) {
  if (v.IsNull() || v.IsEmpty()) return false;
  if (VarIsNumeric(v) || v.VarType() == varDate || v.VarType() == varBoolean) {
    out = v.AsDouble();
    return std::isfinite(out);
  }
  return VarIsStr(v) && TryStrToFloatAnySeparator(Trim(VarToStr(v)), out) && std::isfinite(out);
}

// The least or greatest value as a number: an amount as itself, anything else as the number read.
Variant NumberOf(const Variant& value, double number) {
  return value.VarType() == varCurrency ? value : Variant(number);
}

}  // namespace

TCrossMatrix::TCrossMatrix(int rowLevels, int columnLevels, int cellLevels, std::vector<int> functions, std::vector<int> rowSort,
                           std::vector<int> columnSort)
    : cellLevels_(std::max(cellLevels, 0)), functions_(std::move(functions)), rowSort_(std::move(rowSort)), columnSort_(std::move(columnSort)) {
  rows_.Levels = std::max(rowLevels, 0);
  columns_.Levels = std::max(columnLevels, 0);
}

TCrossMatrix::TPart TCrossMatrix::PartOf(const Variant& v) {
  TPart p;
  if (v.IsNull() || v.IsEmpty()) return p;
  if (CrossNumber(v, p.Number)) {
    p.Kind = 1;
    return p;
  }
  p.Kind = 2;
  p.Text = VarToStr(v);
  return p;
}

TCrossMatrix::TKey TCrossMatrix::KeyOf(const std::vector<Variant>& values) {
  TKey key;
  key.reserve(values.size());
  for (const Variant& v : values) key.push_back(PartOf(v));
  return key;
}

int TCrossMatrix::Id(TAxis& axis, const TKey& key, const std::vector<Variant>& shown) {
  auto [it, fresh] = axis.Ids.try_emplace(key, static_cast<int>(axis.Shown.size()));
  if (fresh) {
    axis.Shown.push_back(shown);
    axis.FirstSeen.push_back(records_);
  }
  return it->second;
}

void TCrossMatrix::Add(const std::vector<Variant>& rows, const std::vector<Variant>& columns, const std::vector<Variant>& cells) {
  auto levels = [](const std::vector<Variant>& given, int count) {
    std::vector<Variant> out(given.begin(), given.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(given.size()), count));
    out.resize(static_cast<std::size_t>(count));
    return out;
  };
  const std::vector<Variant> r = levels(rows, rows_.Levels), c = levels(columns, columns_.Levels);
  const TKey rk = KeyOf(r), ck = KeyOf(c);
  std::vector<int> rowIds, columnIds;
  for (int p = 0; p <= rows_.Levels; ++p)
    rowIds.push_back(Id(rows_, TKey(rk.begin(), rk.begin() + p), std::vector<Variant>(r.begin(), r.begin() + p)));
  for (int p = 0; p <= columns_.Levels; ++p)
    columnIds.push_back(Id(columns_, TKey(ck.begin(), ck.begin() + p), std::vector<Variant>(c.begin(), c.begin() + p)));
  ++records_;
  // Each value read once, however many groups' cells it falls into.
  struct TRead {
    std::shared_ptr<const Variant> Value;
    bool Number = false;
    double Read = 0;
  };
  std::vector<TRead> read(static_cast<std::size_t>(cellLevels_));
  for (std::size_t k = 0; k < read.size(); ++k) {
    if (k >= cells.size() || cells[k].IsNull() || cells[k].IsEmpty()) continue;
    read[k].Value = std::make_shared<const Variant>(cells[k]);
    read[k].Number = CrossNumber(cells[k], read[k].Read);
  }
  for (int ri : rowIds)
    for (int ci : columnIds) {
      auto [it, fresh] = cells_.try_emplace({ri, ci});
      if (fresh) {
        if (cells_.size() > kMaxCrossCells)
          throw EfrxError(u"в кросс-таблице больше " + IntToStr(static_cast<std::int64_t>(kMaxCrossCells)) + u" ячеек.");
        it->second.resize(static_cast<std::size_t>(cellLevels_));
      }
      for (std::size_t k = 0; k < read.size(); ++k) {
        if (!read[k].Value) continue;
        TAcc& a = it->second[k];
        ++a.Count;
        a.Last = read[k].Value;
        if (!read[k].Number) continue;
        const Variant& v = *read[k].Value;
        const double d = read[k].Read;
        if (a.Numbers == 0 || NumberLess(v, d, a.Min, a.MinNumber)) a.Min = NumberOf(v, d), a.MinNumber = d;
        if (a.Numbers == 0 || NumberLess(a.Max, a.MaxNumber, v, d)) a.Max = NumberOf(v, d), a.MaxNumber = d;
        a.Sum.Add(v, d);
        ++a.Numbers;
      }
    }
}

std::vector<TCrossLine> TCrossMatrix::Lines(const TAxis& axis, const std::vector<int>& sort, const std::vector<bool>& subtotal,
                                            bool grand) const {
  std::vector<const TKey*> keys;
  for (const auto& [key, id] : axis.Ids)
    if (static_cast<int>(key.size()) == axis.Levels) keys.push_back(&key);
  auto firstSeen = [&axis](const TKey& key, int length) {
    return axis.FirstSeen[static_cast<std::size_t>(axis.Ids.at(TKey(key.begin(), key.begin() + length)))];
  };
  std::stable_sort(keys.begin(), keys.end(), [&](const TKey* a, const TKey* b) {
    for (int l = 0; l < axis.Levels; ++l) {
      const int order = static_cast<std::size_t>(l) < sort.size() ? sort[static_cast<std::size_t>(l)] : soAscending;
      const auto i = static_cast<std::size_t>(l);
      if ((*a)[i] == (*b)[i]) continue;
      if (order == soNone) return firstSeen(*a, l + 1) < firstSeen(*b, l + 1);
      return order == soDescending ? (*b)[i] < (*a)[i] : (*a)[i] < (*b)[i];
    }
    return false;
  });
  std::vector<TCrossLine> out;
  auto shown = [&axis](const TKey& key, int length) {
    return axis.Shown[static_cast<std::size_t>(axis.Ids.at(TKey(key.begin(), key.begin() + length)))];
  };
  auto close = [&](const TKey& key, int from) {
    // The groups of the key that end, the innermost first.
    for (int l = axis.Levels - 2; l >= from; --l)
      if (static_cast<std::size_t>(l) < subtotal.size() && subtotal[static_cast<std::size_t>(l)]) out.push_back({shown(key, l + 1), true});
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) {
      int differs = 0;
      while (differs < axis.Levels && (*keys[i - 1])[static_cast<std::size_t>(differs)] == (*keys[i])[static_cast<std::size_t>(differs)])
        ++differs;
      close(*keys[i - 1], differs);
    }
    out.push_back({shown(*keys[i], axis.Levels), false});
  }
  if (!keys.empty()) close(*keys.back(), 0);
  if (grand && !keys.empty()) out.push_back({{}, true});
  return out;
}

const TCrossMatrix::TAcc* TCrossMatrix::Acc(const TCrossLine& row, const TCrossLine& column, int cell) const {
  const auto r = rows_.Ids.find(KeyOf(row.Key));
  const auto c = columns_.Ids.find(KeyOf(column.Key));
  if (r == rows_.Ids.end() || c == columns_.Ids.end() || cell < 0 || cell >= cellLevels_) return nullptr;
  const auto it = cells_.find({r->second, c->second});
  return it == cells_.end() ? nullptr : &it->second[static_cast<std::size_t>(cell)];
}

int TCrossMatrix::Function(int cell) const {
  return cell >= 0 && static_cast<std::size_t>(cell) < functions_.size() ? functions_[static_cast<std::size_t>(cell)] : cfSum;
}

const void* TCrossMatrix::Shared(const TCrossLine& row, const TCrossLine& column, int cell) const {
  if (Function(cell) != cfNone) return nullptr;
  const TAcc* a = Acc(row, column, cell);
  return a == nullptr ? nullptr : a->Last.get();
}

Variant TCrossMatrix::Value(const TCrossLine& row, const TCrossLine& column, int cell) const {
  const TAcc* found = Acc(row, column, cell);
  if (found == nullptr) return Variant(Null);
  const TAcc& a = *found;
  switch (Function(cell)) {
    case cfNone: return a.Count == 0 ? Variant(Null) : *a.Last;
    case cfCount: return Variant(static_cast<int>(std::min<std::size_t>(a.Count, INT32_MAX)));
    case cfMin: return a.Numbers == 0 ? Variant(Null) : a.Min;
    case cfMax: return a.Numbers == 0 ? Variant(Null) : a.Max;
    case cfAvg: return a.Numbers == 0 ? Variant(Null) : a.Sum.Average(a.Numbers);
    default: return a.Numbers == 0 ? Variant(Null) : a.Sum.Sum();
  }
}

}  // namespace frx::fr3
