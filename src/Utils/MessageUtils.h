#pragma once
// Message boxes whose texts come from the server's message table, addressed by message id.

#include "Platform/Rtl/Events.h"
#include "Platform/Rtl/Variant.h"

// What the message boxes need of the message table: the in-memory data set's Locate on a column
// (moving its current row) and the text of a column of the current row.
// TODO(data set): construct TMessageUtils over the in-memory data set itself once it is available.
class IMessageTable {
 public:
  virtual ~IMessageTable() = default;
  virtual bool Locate(const String& field, const Variant& value) = 0;
  virtual String FieldText(const String& field) = 0;
};

class TMessageUtils : public TObject {
 public:
  // The table ("Message_ID", "Message") is not owned.
  explicit TMessageUtils(IMessageTable* messages);
  String ClassName() const override { return u"TMessageUtils"; }

  // The "Message" of the row whose "Message_ID" is the id written as text ("-100"); that text when
  // there is no such row. Moves the table's current row.
  String GetMessageText(double id);
  // Message boxes through the application; they return the button chosen (IDOK, IDYES ...).
  int ShowMessageById(int flags, double textId, double captionId);
  int ShowTextWithCaptionId(const String& text, int flags, double captionId);
  // The text of the main id (empty for an unknown id above 20000), then four blanks, a line feed and
  // the detail id's text when the detail id is above 0, then the extra text, which replaces a bare
  // number and otherwise follows after four blanks and a line feed.
  int ShowCodedMessage(const String& extraText, int flags, double mainId, double detailId, double captionId);

 private:
  IMessageTable* messages_;
};

// The process-wide instance, made by the composition root.
extern TMessageUtils* MU;
