#pragma once
// The find-and-replace dialog: a small window beside its owner with the text to find and its
// replacement. It searches nothing itself: its buttons call the owner's OnFind and OnReplace.

#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"

enum TFindOption { frDown, frFindNext, frHideMatchCase, frHideWholeWord, frHideUpDown, frMatchCase, frReplace,
                   frReplaceAll, frWholeWord };
using TFindOptions = TSet<TFindOption>;

class TReplaceDialog : public TForm {
  VESK_CLASS(TReplaceDialog)

 public:
  explicit TReplaceDialog(TComponent* owner);

  TLabel* lblFind;
  TEdit* edtFind;
  TLabel* lblReplace;
  TEdit* edtReplace;
  TButton* btnFindNext;
  TButton* btnReplace;
  TButton* btnReplaceAll;
  TButton* btnCancel;

  String FindText() const { return edtFind->Text(); }
  void SetFindText(const String& value) { edtFind->SetText(value); }
  String ReplaceText() const { return edtReplace->Text(); }
  void SetReplaceText(const String& value) { edtReplace->SetText(value); }
  // What the last button asked for (frFindNext, frReplace or frReplaceAll), with the fixed options.
  TFindOptions Options() const { return options_; }
  void SetOptions(TFindOptions value) { options_ = value; }

  // Shows the dialog (OnShow first); it stays open beside its owner.
  bool Execute();
  void CloseDialog() { Hide(); }

  TNotifyEvent OnFind;
  TNotifyEvent OnReplace;

 private:
  void ButtonClick(TObject* sender);
  TFindOptions options_{frDown, frHideMatchCase, frHideWholeWord, frHideUpDown};
};
