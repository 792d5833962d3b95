#pragma once
// The contracts the gallery's grid shows: a small memory table in Russian.

#include "Utils/Data/MemData.h"

#include <memory>

namespace qtui {

inline std::unique_ptr<TdxMemData> MakeGalleryRows() {
  auto table = std::make_unique<TdxMemData>(nullptr);
  auto add = [&](TField* f, const char16_t* name, const char16_t* label) {
    f->SetFieldName(name);
    f->SetDisplayLabel(label);
    f->SetDataSet(table.get());
  };
  add(new TIntegerField(table.get()), u"Number", u"Номер");
  auto* holder = new TStringField(table.get());
  holder->SetSize(40);
  add(holder, u"Holder", u"Страхователь");
  auto* kind = new TStringField(table.get());
  kind->SetSize(20);
  add(kind, u"Kind", u"Вид");
  add(new TFloatField(table.get()), u"Premium", u"Премия");
  table->Open();
  const struct {
    int number;
    const char16_t* holder;
    const char16_t* kind;
    double premium;
  } rows[] = {{1001, u"Иванов Иван Иванович", u"КАСКО", 45200.5},
              {2002, u"ООО «Северный ветер»", u"ОСАГО", 8700},
              {3003, u"Смирнова Ольга Петровна", u"Имущество", 12150.75},
              {4004, u"Жуков Юрий Эдуардович", u"Жизнь", 30000}};
  for (const auto& r : rows) {
    table->Append();
    table->FieldByName(u"Number")->SetAsInteger(r.number);
    table->FieldByName(u"Holder")->SetAsString(r.holder);
    table->FieldByName(u"Kind")->SetAsString(r.kind);
    table->FieldByName(u"Premium")->SetAsFloat(r.premium);
    table->Post();
  }
  table->First();
  return table;
}

// The departments the gallery's tree list shows: ID, ParentID (empty at the top) and Name.
inline std::unique_ptr<TdxMemData> MakeGalleryDepartments() {
  auto table = std::make_unique<TdxMemData>(nullptr);
  auto* id = new TIntegerField(table.get());
  id->SetFieldName(u"ID");
  id->SetDataSet(table.get());
  auto* parent = new TIntegerField(table.get());
  parent->SetFieldName(u"ParentID");
  parent->SetDataSet(table.get());
  auto* name = new TStringField(table.get());
  name->SetFieldName(u"Name");
  name->SetSize(40);
  name->SetDataSet(table.get());
  table->Open();
  const struct {
    int id;
    int parent;  // 0: none
    const char16_t* name;
  } rows[] = {{1, 0, u"Головной офис"}, {2, 1, u"Управление страхования"}, {3, 2, u"Отдел КАСКО"},
              {4, 2, u"Отдел ОСАГО"},   {5, 1, u"Бухгалтерия"},            {6, 0, u"Филиал «Урал»"},
              {7, 6, u"Отдел продаж"}};
  for (const auto& r : rows) {
    table->Append();
    id->SetAsInteger(r.id);
    if (r.parent != 0) parent->SetAsInteger(r.parent);
    name->SetAsString(r.name);
    table->Post();
  }
  table->First();
  return table;
}

}  // namespace qtui
