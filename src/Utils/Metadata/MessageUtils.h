#pragma once
// Message boxes whose texts come from the server's message table, addressed by message id.

#include "Utils/Data/MemData.h"

class TMessageUtils : public TObject {
 public:
  // The table ("Message_ID", "Message") is not owned; while it is closed every id reads as its
  // number.
  explicit TMessageUtils(TdxMemData* messages);
  String ClassName() const override { return u"TMessageUtils"; }

  // The "Message" of the row whose "Message_ID" is the id written as text ("-100"); that text when
  // there is no such row. Moves the table's current row.
  String GetMessageText(double id);
  // Message boxes through the application; they return the button chosen (IDOK, IDYES ...).
  int ShowMessageById(int flags, double textId, double captionId);
  int ShowTextWithCaptionId(const String& text, int flags, double captionId);
  // The text of the main id (empty for an unknown id above 20000), then four blanks, a line feed and
  // the detail id's text when the detail id is above 0, then the extra text, which replaces a bare
  // number and otherwise follows after four blanks and a line feed. A detail id (the database's own
  // error code) that the table does not hold is told in words (DatabaseErrorText), never as a bare
  // number.
  int ShowCodedMessage(const String& extraText, int flags, double mainId, double detailId, double captionId);
  // The text ShowCodedMessage shows.
  String CodedMessageText(const String& extraText, double mainId, double detailId);

 private:
  TdxMemData* messages_;
};

// The database's error codes the users meet, in their words: the reason a database refused a change
// (2292: a row others refer to), or "Ошибка базы данных (код N)." for any other code.
String DatabaseErrorText(double code);

// The process-wide instance, made by the composition root.
extern TMessageUtils* MU;
