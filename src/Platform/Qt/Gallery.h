#pragma once
// One window with every kind of control the backend shows, captioned in Russian: for pictures of
// the backend and for looking at it.

class TComponent;
class TForm;

namespace qtui {

// A hidden form named "frmGallery", owned by owner.
TForm* BuildGalleryForm(TComponent* owner);

}  // namespace qtui
