#pragma once
// Tables of a store's reply read so that a damaged one leaves the caller's data set as it was.

#include "Platform/Rtl/Strings.h"

class TPacker;
class TdxCustomMemData;

namespace clients {

// Reads table n of a reply into the data set. A damaged one raises and leaves the data set as it
// was: the table is read whole before the data set changes.
void ReadReplyTable(TPacker* reply, TdxCustomMemData* dataSet, int tableNumber, bool disableControls);
void ReadReplyTableText(AnsiString* replyText, TdxCustomMemData* dataSet, int tableNumber, bool disableControls);

}  // namespace clients
