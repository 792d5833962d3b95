// Records and blobs through the dynamic-forms store over real Ice against the double: a record
// saved, read back, merged and deleted; a save that fails part-way changes nothing; a blob of a
// megabyte; the picture cache.

#include "StoresTestSupport.h"

#include "MetadataCatalogue.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Data/MemDataFast.h"

#include <fstream>
#include <iterator>

using namespace stores_test;

namespace {

class Records : public StoresFixture {
 protected:
  TClientStoreDynoforms& Store() { return *TClientStoreDynoforms::Instance(); }

  // The client row of that key as the store reads it; empty when there is none.
  std::optional<String> LastName(double key) {
    TPacker packet(nullptr);
    packet.AddDouble(u"Search_In_Table_ID", 106);
    packet.AddInteger(u"CLIENT_ID_Search_Type", 0);
    packet.AddDouble(u"CLIENT_ID_Search_Value", key);
    TdxMemDataFast row;
    EXPECT_TRUE(Store().GetTableData(packet, &row));
    if (row.RecordCount() != 1) return std::nullopt;
    return row.FieldByName(u"LAST_NAME")->AsString();
  }
};

TEST_F(Records, SavedReadBackMergedAndDeleted) {
  AnsiString save;
  {
    TPacker p(&save);
    p.AddDouble(u"Set_In_Table_ID", 106);
    p.AddDouble(u"CLIENT_ID", -1);
    p.AddString(u"LAST_NAME", u"Жуков");
    p.AddString(u"FIRST_NAME", u"Олег");
    p.AddDouble(u"CLIENT_TYPE_ID", 1);
  }
  ASSERT_TRUE(Store().SetTableRecords(save, false));
  const double id = TPacker(&save).GetDouble(u"ID");
  ASSERT_GT(id, 1004);
  EXPECT_EQ(LastName(id), std::optional<String>(u"Жуков"));

  // An update of the same record.
  save.clear();
  {
    TPacker p(&save);
    p.AddDouble(u"Set_In_Table_ID", 106);
    p.AddDouble(u"CLIENT_ID", id);
    p.AddString(u"LAST_NAME", u"Жукова");
  }
  ASSERT_TRUE(Store().SetTableRecords(save, false));
  EXPECT_EQ(LastName(id), std::optional<String>(u"Жукова"));

  // The contracts of client 1001 move to the new client, which stays; 1001 goes.
  AnsiString merge;
  {
    TPacker p(&merge);
    p.AddDouble(u"Table_ID", 106);
    auto pair = metadata_test::MakeMetaTable({"ID F", "Focused_Bool I"});
    metadata_test::AddRow(pair.get(), {{u"ID", id}, {u"Focused_Bool", 1}});
    metadata_test::AddRow(pair.get(), {{u"ID", 1001}, {u"Focused_Bool", 0}});
    PutDataSetToPacket(pair.get(), nullptr, &p, u"", false, 1000);
  }
  ASSERT_TRUE(Store().UnionTableRecords(merge));
  EXPECT_EQ(LastName(1001), std::nullopt);
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM CONTRACTS WHERE CLIENT_ID = " + std::to_string(std::int64_t(id))), 2);

  AnsiString del;
  {
    TPacker p(&del);
    p.AddDouble(u"Del_In_Table_ID", 109);
    p.AddDouble(u"CONTRACT_ID", 2003);
  }
  ASSERT_TRUE(Store().DelTableRecord(del));
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM CONTRACTS WHERE CONTRACT_ID = 2003"), 0);
  EXPECT_TRUE(ui.Shown().empty());
}

TEST_F(Records, SaveThatFailsPartWayChangesNothing) {
  const auto clients = db.Scalar("SELECT COUNT(*) FROM CLIENTS");
  AnsiString save;
  {
    TPacker p(&save);
    p.AddDouble(u"Set_In_Table_ID", 106);
    p.AddDouble(u"CLIENT_ID", -1);
    p.AddString(u"LAST_NAME", u"Новиков");
    // A child data set of a table the metadata does not hold: refused after the main row.
    p.AddDouble(u"Table1.TableID", 999);
    auto rows = metadata_test::MakeMetaTable({"X_ID F"});
    metadata_test::AddRow(rows.get(), {{u"X_ID", -5}});
    PutDataSetToPacket(rows.get(), nullptr, &p, u"", false, 1);
  }
  const AnsiString sent = save;
  EXPECT_FALSE(Store().SetTableRecords(save, false));
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM CLIENTS"), clients);
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].Request.Caption, u"Ошибка базы данных");
  // A key that no row has: refused, nothing written.
  save.clear();
  {
    TPacker p(&save);
    p.AddDouble(u"Set_In_Table_ID", 106);
    p.AddDouble(u"CLIENT_ID", 777777);
    p.AddString(u"LAST_NAME", u"Призрак");
  }
  EXPECT_FALSE(Store().SetTableRecords(save, false));
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM CLIENTS WHERE LAST_NAME = 'Призрак'"), 0);
}

TEST_F(Records, BlobOfAMegabyteAndThePictureCache) {
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  AnsiString set;
  {
    TPacker p(&set);
    p.AddDouble(u"Table_ID", 106);
    p.AddDouble(u"Key_Value", 1002);
    p.AddString(u"Blob_Field_Name", u"PHOTO");
    p.AddBlob(u"BLOB", bytes);
  }
  ASSERT_TRUE(Store().SetBlob(set));
  TPacker get(nullptr);
  get.AddDouble(u"Table_ID", 106);
  get.AddDouble(u"Key_Value", 1002);
  get.AddString(u"Blob_Field_Name", u"PHOTO");
  ASSERT_TRUE(Store().GetBlob(get));
  TMemoryStream read;
  get.SaveValueToStream(u"BLOB", read);
  ASSERT_EQ(read.Size(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(std::string(static_cast<const char*>(read.Memory()), bytes.size()), bytes);

  // A system picture: fetched once into "sp<id><ext>" in the picture folder.
  db.Sql("INSERT INTO SYSTEM_PICTURES (SYSTEM_PICTURE_ID, FILE_NAME, SYSTEM_PICTURE_BODY) VALUES (12, 'save.png', x'89504E47');"
         "INSERT INTO DIRECTORIES (DIRECTORY_ID, TABLE_ID, DIRECTORY_TYPE_ID, CHANGED_AT) VALUES (30, 30, 1, '2024-01-01 00:00:00');");
  TdmMain dm(nullptr);
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDBDescription(&dm));
  auto* pictures = new TdxMemDataFast(&dm);
  pictures->SetName(u"mddirSYSTEM_PICTURES");
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDirectory(pictures, false, 30));
  String file;
  const String expected = rtl::UserDataDir() + u"Pictures/sp12.png";
  EXPECT_EQ(Store().GetSystemPicture(&dm, file, 12), expected);
  EXPECT_EQ(file, expected);
  std::ifstream in(rtl::StringToUtf8(expected), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x89PNG");
  Server().ClearRequests();
  EXPECT_EQ(Store().GetSystemPicture(&dm, file, 12), expected);
  EXPECT_TRUE(Server().Requests().empty());
  EXPECT_EQ(Store().GetSystemPicture(&dm, file, 99), u"");
}

}  // namespace
