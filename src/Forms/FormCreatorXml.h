#pragma once
// A hand-written layout of a record form, kept as XML in the table's row of TABLES: a tree of
// elements (tab panels, tabs, bordered panels, labels, field editors, detail grids, trigger
// buttons, spaces and row breaks), each holding the control it made, laid out in rows left to
// right with widths in pixels or percent. The editors, grids and buttons come from the record form
// builder through the control factory.

#include "Platform/Rtl/Classes.h"
#include "Platform/Vcl/Controls.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace pugi {
class xml_node;
}

class TcxPageControl;
class TcxTabSheet;
class TcxGroupBox;
class TScrollBox;
class TLabel;
class TFormCreatorXML;
class TFormXMLContainer;
class TFormXMLElement;

// Makes the control of a field, grid or button element; the creator answers it (see the .cpp).
using TXMLControlCallback =
    std::function<TComponent*(TWinControl* parent, TFormXMLElement* element, const String& a, const String& b)>;

class TFormXMLElement : public TObject {
 public:
  virtual void SetParentElement(TFormXMLContainer* parent) { parent_ = parent; }
  TFormXMLContainer* ParentElement() const { return parent_; }
  virtual void Build(TComponent* owner, TWinControl* parent, const pugi::xml_node& node,
                     const TXMLControlCallback& callback) = 0;
  virtual TControl* GetControl() const = 0;
  virtual int GetHeight() const = 0;
  virtual int GetTop() const;
  virtual bool IsVisible() const;
  virtual int GetLeft() const;
  virtual int GetWidthIn(int width) const;
  virtual void Place(int x, int y, int width, bool force) = 0;
  virtual bool IsRowBreak() const { return false; }

  int PixelWidth = 0;
  double Percent = 0;

 private:
  TFormXMLContainer* parent_ = nullptr;
};

class TFormXMLSpace : public TFormXMLElement {
 public:
  void Build(TComponent*, TWinControl*, const pugi::xml_node&, const TXMLControlCallback&) override {}
  TControl* GetControl() const override { return nullptr; }
  int GetHeight() const override { return 0; }
  int GetTop() const override { return 0; }
  int GetLeft() const override { return 0; }
  bool IsVisible() const override { return true; }
  void Place(int, int, int, bool) override {}
};

class TFormXMLRowBrake : public TFormXMLSpace {
 public:
  bool IsRowBreak() const override { return true; }
};

class TFormXMLContainer : public TFormXMLElement {
 public:
  void Build(TComponent* owner, TWinControl* parent, const pugi::xml_node& node,
             const TXMLControlCallback& callback) override;
  void Place(int x, int y, int width, bool force) override;

  virtual TWinControl* CreateContainerControl(TComponent* owner, TWinControl* parent, const pugi::xml_node& node) = 0;
  virtual void BeforeLayout() {}
  virtual void ApplyBounds(int left, int top, int height, int width) = 0;
  virtual int GetExtraHeight() const { return 0; }
  virtual int StackDynamicPanels(TWinControl* control, int start);
  int ChildCount() const { return static_cast<int>(children_.size()); }
  int ContentHeight() const;
  virtual int GetLeftMargin() const { return 0; }
  virtual int GetTopMargin() const { return 0; }
  // The width the children's slots share, from the container's own width: what the user sees of
  // it, so that a row of slots summing to 100% ends inside the container.
  virtual int ChildRoom(int own) const { return own; }
  TFormXMLElement* Child(int index) const { return children_.at(static_cast<std::size_t>(index)).get(); }
  void AddChild(std::unique_ptr<TFormXMLElement> element) { children_.push_back(std::move(element)); }
  void RelayoutSelf();

 private:
  std::vector<std::unique_ptr<TFormXMLElement>> children_;
};

class TFormXMLTabPanel : public TFormXMLContainer {
 public:
  TWinControl* CreateContainerControl(TComponent* owner, TWinControl* parent, const pugi::xml_node& node) override;
  TControl* GetControl() const override;
  int GetHeight() const override;
  int GetExtraHeight() const override;
  void ApplyBounds(int left, int top, int height, int width) override;
  void GrowToFit(int needed);
  TcxPageControl* PageControl = nullptr;
};

class TFormXMLTabSheet : public TFormXMLContainer {
 public:
  TWinControl* CreateContainerControl(TComponent* owner, TWinControl* parent, const pugi::xml_node& node) override;
  TControl* GetControl() const override;
  int GetHeight() const override;
  bool IsVisible() const override;
  void BeforeLayout() override;
  void ApplyBounds(int left, int top, int height, int width) override;
  int ChildRoom(int own) const override;
  TcxTabSheet* Sheet = nullptr;
  TScrollBox* ScrollBox = nullptr;
  int SavedScrollPosition = 0;
};

class TFormXMLPanel : public TFormXMLContainer {
 public:
  TWinControl* CreateContainerControl(TComponent* owner, TWinControl* parent, const pugi::xml_node& node) override;
  TControl* GetControl() const override;
  int GetHeight() const override;
  int GetExtraHeight() const override { return bordered_ ? 20 : 0; }
  int GetLeftMargin() const override { return bordered_ ? 10 : 0; }
  int GetTopMargin() const override { return bordered_ ? 10 : 0; }
  // A bordered box keeps its left margin on the right too.
  int ChildRoom(int own) const override { return bordered_ ? std::max(own - 2 * GetLeftMargin(), 0) : own; }
  void ApplyBounds(int left, int top, int height, int width) override;
  TcxGroupBox* GroupBox = nullptr;

 private:
  bool bordered_ = false;
};

class TFormXMLLabel : public TFormXMLElement {
 public:
  void Build(TComponent* owner, TWinControl* parent, const pugi::xml_node& node,
             const TXMLControlCallback& callback) override;
  TControl* GetControl() const override;
  int GetHeight() const override;
  void Place(int x, int y, int width, bool force) override;
  TLabel* Label = nullptr;
  String FieldName;
};

class TFormXMLField : public TFormXMLElement {
 public:
  void Build(TComponent* owner, TWinControl* parent, const pugi::xml_node& node,
             const TXMLControlCallback& callback) override;
  TControl* GetControl() const override { return Editor; }
  int GetHeight() const override;
  bool IsVisible() const override;
  void Place(int x, int y, int width, bool force) override;
  TControl* Editor = nullptr;
  String FieldName;
};

class TFormXMLGrid : public TFormXMLElement {
 public:
  void Build(TComponent* owner, TWinControl* parent, const pugi::xml_node& node,
             const TXMLControlCallback& callback) override;
  TControl* GetControl() const override;
  int GetHeight() const override;
  bool IsVisible() const override;
  void Place(int x, int y, int width, bool force) override;
  TComponent* GridView = nullptr;
  TControl* GridHolder = nullptr;
  double ReferenceId = 0;
  String FieldName;
  String TableName;
};

class TFormXMLButton : public TFormXMLElement {
 public:
  void Build(TComponent* owner, TWinControl* parent, const pugi::xml_node& node,
             const TXMLControlCallback& callback) override;
  TControl* GetControl() const override { return Button; }
  int GetHeight() const override;
  bool IsVisible() const override;
  void Place(int x, int y, int width, bool force) override;
  TControl* Button = nullptr;
  String Trigger;
};

// The factory the record form builder hands over: (creator, parent, element, text, reference id,
// trigger).
using TXMLControlFactory = std::function<TComponent*(TFormCreatorXML* creator, TWinControl* parent,
                                                     TFormXMLElement* element, const String& text,
                                                     double referenceId, const String& trigger)>;

class TFormCreatorXML : public TComponent {
  VESK_CLASS(TFormCreatorXML)

 public:
  TFormCreatorXML(TComponent* owner, double tableId);
  ~TFormCreatorXML() override;

  // Fetches the table's layout and builds it under the parent (null: the layout fills the owner).
  void LoadFromServer(TWinControl* parent);
  void BuildFromText(TWinControl* parent, const String& text);
  bool IsBuilt() const { return root_ != nullptr; }
  TFormXMLContainer* GetRoot() const { return root_.get(); }
  // Lays out this layout and every layout linked to it but except, children before parents.
  void Relayout(TFormCreatorXML* except);
  void SetParentCreator(TFormCreatorXML* parent);
  TFormCreatorXML* ParentCreator() const { return parentCreator_; }
  const std::vector<TFormCreatorXML*>& ChildCreators() const { return childCreators_; }
  void ShowControls(TStrings* names, bool visible);
  void OwnerResize(TObject* Sender);

  double TableId() const { return tableId_; }
  const String& Text() const { return text_; }
  int LastWidth = 0;
  TStringList PlacedFields;
  TXMLControlFactory ControlFactory;
  TStringList* ReadOnlyFields = nullptr;
  bool ReadOnly = false;
  std::int32_t ControlNumber = 1;

 private:
  TComponent* CreateElementControl(TWinControl* parent, TFormXMLElement* element, const String& a, const String& b);

  double tableId_;
  std::unique_ptr<TFormXMLContainer> root_;
  TFormCreatorXML* parentCreator_ = nullptr;
  std::vector<TFormCreatorXML*> childCreators_;
  String text_;
};

namespace forms {
// The title of the log record of a layout that could not be built.
inline constexpr const char16_t* kXmlErrorTitle = u"Ошибка обработки XML - ";
// Layouts nested deeper than this are refused: no real form goes near it.
inline constexpr int kMaxXmlDepth = 64;
// A width in pixels past this is refused: wider than any screen a form is shown on.
inline constexpr int kMaxLayoutPixels = 10000;
}  // namespace forms
