#pragma once
// One window with every kind of control the backend shows, captioned in Russian: for pictures of
// the backend and for looking at it.

class TComponent;
class TDataSource;
class TForm;

namespace qtui {

// A hidden form named "frmGallery", owned by owner; its grid shows the contracts of rows, its tree
// list the departments (none when nullptr).
TForm* BuildGalleryForm(TComponent* owner, TDataSource* rows = nullptr, TDataSource* departments = nullptr);

}  // namespace qtui
