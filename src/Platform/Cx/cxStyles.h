#pragma once
// Styles: named colour and font records kept in a repository, style sheets that bundle them for a
// kind of view, and the style sets of grids and tree lists that take a value of their own or the
// sheet's.

#include "Platform/Vcl/Controls.h"

#include <memory>
#include <vector>

class TcxStyleRepository;
class TcxCustomStyles;
class TcxCustomStyleSheet;

enum TcxStyleValue { svBitmap, svColor, svFont, svTextColor };
using TcxStyleValues = TSet<TcxStyleValue>;

class TcxCustomStyle : public TComponent {
  VESK_CLASS(TcxCustomStyle)

 public:
  explicit TcxCustomStyle(TComponent* owner);
  ~TcxCustomStyle() override;
  TcxStyleRepository* StyleRepository() const { return repository_; }
  // Position in the repository; -1 outside one.
  int Index() const;

 private:
  friend class TcxStyleRepository;
  friend class TcxCustomStyles;
  TcxStyleRepository* repository_ = nullptr;
  std::vector<TcxCustomStyles*> users_;  // style sets that point here, cleared when the style goes
};

class TcxStyle : public TcxCustomStyle {
  VESK_CLASS(TcxStyle)

 public:
  explicit TcxStyle(TComponent* owner);
  ~TcxStyle() override;

  // clDefault until assigned.
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  TColor TextColor() const { return textColor_; }
  void SetTextColor(TColor value);
  // Any change of the font marks it assigned.
  TFont* Font() const { return font_.get(); }
  TcxStyleValues AssignedValues() const { return assigned_; }
  void SetAssignedValues(TcxStyleValues value) { assigned_ = value; }

  TNotifyEvent OnChanged;

 private:
  void Changed();
  TColor color_ = clDefault;
  TColor textColor_ = clDefault;
  std::unique_ptr<TFont> font_;
  TcxStyleValues assigned_;
};

class TcxStyleRepository : public TComponent {
  VESK_CLASS(TcxStyleRepository)

 public:
  explicit TcxStyleRepository(TComponent* owner);
  // Frees its styles and style sheets.
  ~TcxStyleRepository() override;

  int Count() const { return static_cast<int>(items_.size()); }
  TcxCustomStyle* Items(int index) const;
  // A new style of that class, owned by owner (the repository's owner when null).
  TcxCustomStyle* CreateItem(const TMetaClass& styleClass) { return CreateItemEx(styleClass, Owner()); }
  TcxCustomStyle* CreateItemEx(const TMetaClass& styleClass, TComponent* owner);
  int StyleSheetCount() const { return static_cast<int>(sheets_.size()); }
  TcxCustomStyleSheet* StyleSheets(int index) const;
  TcxCustomStyleSheet* CreateStyleSheet(const TMetaClass& sheetClass) { return CreateStyleSheetEx(sheetClass, Owner()); }
  TcxCustomStyleSheet* CreateStyleSheetEx(const TMetaClass& sheetClass, TComponent* owner);
  void Clear();
  void ClearStyleSheets();

 private:
  friend class TcxCustomStyle;
  friend class TcxCustomStyleSheet;
  std::vector<TcxCustomStyle*> items_;
  std::vector<TcxCustomStyleSheet*> sheets_;
};

// The styles of one view or control by index, each its own value or, when unset, the style sheet's.
class TcxCustomStyles : public TPersistent {
  VESK_CLASS(TcxCustomStyles)

 public:
  // names: the style names in index order (the index of each is its number).
  TcxCustomStyles(std::initializer_list<const char16_t*> names);
  ~TcxCustomStyles() override;
  TcxCustomStyles(const TcxCustomStyles&) = delete;
  TcxCustomStyles& operator=(const TcxCustomStyles&) = delete;

  int Count() const { return static_cast<int>(values_.size()); }
  String NameOf(int index) const;
  // The index of a style name (letter case ignored); -1 when there is none.
  int IndexOf(std::u16string_view name) const;
  // The value in force: its own, else the style sheet's; nullptr when neither has one.
  TcxStyle* GetValue(int index) const;
  // Only its own value.
  TcxStyle* OwnValue(int index) const;
  void SetValue(int index, TcxStyle* style);
  TcxStyle* Values(std::u16string_view name) const { return GetValue(IndexOf(name)); }
  void SetValues(std::u16string_view name, TcxStyle* style);

  TcxCustomStyleSheet* StyleSheet() const { return sheet_; }
  // A sheet of another kind of view lends the styles with the same names.
  void SetStyleSheet(TcxCustomStyleSheet* sheet);
  // Copies the own values (not the sheet) of styles with the same names.
  void Assign(const TcxCustomStyles& source);
  void ResetStyles();

  TNotifyEvent OnChanged;

 private:
  friend class TcxCustomStyle;
  friend class TcxCustomStyleSheet;
  void Changed();
  void Detach(const TcxCustomStyle* style);
  std::vector<const char16_t*> names_;
  std::vector<TcxStyle*> values_;
  TcxCustomStyleSheet* sheet_ = nullptr;
};

class TcxCustomStyleSheet : public TComponent {
  VESK_CLASS(TcxCustomStyleSheet)

 public:
  explicit TcxCustomStyleSheet(TComponent* owner);
  ~TcxCustomStyleSheet() override;
  const String& Caption() const { return caption_; }
  void SetCaption(const String& value) { caption_ = value; }
  TcxStyleRepository* StyleRepository() const { return repository_; }
  void SetStyleRepository(TcxStyleRepository* value);
  // The styles the sheet hands out.
  TcxCustomStyles* Styles() const { return styles_.get(); }
  // Copies the styles of the sheet into a view's styles (own values).
  void CopyTo(TcxCustomStyles* target) const;

 protected:
  void SetStyles(std::unique_ptr<TcxCustomStyles> styles) { styles_ = std::move(styles); }

 private:
  friend class TcxCustomStyles;
  friend class TcxStyleRepository;
  String caption_;
  TcxStyleRepository* repository_ = nullptr;
  std::unique_ptr<TcxCustomStyles> styles_;
  std::vector<TcxCustomStyles*> users_;
};

// Style indexes shared by the views: the background is number 5 everywhere.
enum TcxViewStyleIndex {
  vsContent = 0,
  vsContentEven = 1,
  vsContentOdd = 2,
  vsInactive = 3,
  vsSelection = 4,
  vsBackground = 5,
};
// Table views (the banded view adds the band styles).
enum TcxGridTableViewStyleIndex {
  vsFilterBox = 6,
  vsFooter = 7,
  vsGroup = 8,
  vsGroupByBox = 9,
  vsHeader = 10,
  vsIndicator = 11,
  vsPreview = 12,
  vsIncSearch = 13,
  vsBandBackground = 14,
  vsBandHeader = 15,
};
enum TcxGridCardViewStyleIndex { vsCaptionRow = 6, vsCardBorder = 7, vsRowCaption = 8 };
enum TcxTreeListStyleIndex {
  tlsColumnFooter = 6,
  tlsColumnHeader = 7,
  tlsFooter = 8,
  tlsIncSearch = 9,
  tlsIndicator = 10,
  tlsPreview = 11,
};

#define VESK_STYLE(Name, Index)                                 \
  TcxStyle* Name() const { return GetValue(Index); }           \
  void Set##Name(TcxStyle* style) { SetValue(Index, style); }

class TcxGridTableViewStyles : public TcxCustomStyles {
  VESK_CLASS(TcxGridTableViewStyles)

 public:
  TcxGridTableViewStyles();
  VESK_STYLE(Content, vsContent)
  VESK_STYLE(ContentEven, vsContentEven)
  VESK_STYLE(ContentOdd, vsContentOdd)
  VESK_STYLE(Inactive, vsInactive)
  VESK_STYLE(Selection, vsSelection)
  VESK_STYLE(Background, vsBackground)
  VESK_STYLE(FilterBox, vsFilterBox)
  VESK_STYLE(Footer, vsFooter)
  VESK_STYLE(Group, vsGroup)
  VESK_STYLE(GroupByBox, vsGroupByBox)
  VESK_STYLE(Header, vsHeader)
  VESK_STYLE(Indicator, vsIndicator)
  VESK_STYLE(Preview, vsPreview)
  VESK_STYLE(IncSearch, vsIncSearch)

 protected:
  explicit TcxGridTableViewStyles(std::initializer_list<const char16_t*> names) : TcxCustomStyles(names) {}
};

class TcxGridBandedTableViewStyles : public TcxGridTableViewStyles {
  VESK_CLASS(TcxGridBandedTableViewStyles)

 public:
  TcxGridBandedTableViewStyles();
  VESK_STYLE(BandBackground, vsBandBackground)
  VESK_STYLE(BandHeader, vsBandHeader)
};

class TcxGridCardViewStyles : public TcxCustomStyles {
  VESK_CLASS(TcxGridCardViewStyles)

 public:
  TcxGridCardViewStyles();
  VESK_STYLE(Content, vsContent)
  VESK_STYLE(Inactive, vsInactive)
  VESK_STYLE(Selection, vsSelection)
  VESK_STYLE(Background, vsBackground)
  VESK_STYLE(CaptionRow, vsCaptionRow)
  VESK_STYLE(RowCaption, vsRowCaption)
};

class TcxTreeListStyles : public TcxCustomStyles {
  VESK_CLASS(TcxTreeListStyles)

 public:
  TcxTreeListStyles();
  VESK_STYLE(Content, vsContent)
  VESK_STYLE(Inactive, vsInactive)
  VESK_STYLE(Selection, vsSelection)
  VESK_STYLE(Background, vsBackground)
  VESK_STYLE(ColumnFooter, tlsColumnFooter)
  VESK_STYLE(ColumnHeader, tlsColumnHeader)
  VESK_STYLE(Footer, tlsFooter)
  VESK_STYLE(IncSearch, tlsIncSearch)
  VESK_STYLE(Indicator, tlsIndicator)
  VESK_STYLE(Preview, tlsPreview)
};

#undef VESK_STYLE

class TcxGridTableViewStyleSheet : public TcxCustomStyleSheet {
  VESK_CLASS(TcxGridTableViewStyleSheet)

 public:
  explicit TcxGridTableViewStyleSheet(TComponent* owner);
  TcxGridTableViewStyles* Styles() const { return static_cast<TcxGridTableViewStyles*>(TcxCustomStyleSheet::Styles()); }
};

class TcxGridBandedTableViewStyleSheet : public TcxCustomStyleSheet {
  VESK_CLASS(TcxGridBandedTableViewStyleSheet)

 public:
  explicit TcxGridBandedTableViewStyleSheet(TComponent* owner);
  TcxGridBandedTableViewStyles* Styles() const {
    return static_cast<TcxGridBandedTableViewStyles*>(TcxCustomStyleSheet::Styles());
  }
};

class TcxGridCardViewStyleSheet : public TcxCustomStyleSheet {
  VESK_CLASS(TcxGridCardViewStyleSheet)

 public:
  explicit TcxGridCardViewStyleSheet(TComponent* owner);
  TcxGridCardViewStyles* Styles() const { return static_cast<TcxGridCardViewStyles*>(TcxCustomStyleSheet::Styles()); }
};

class TcxTreeListStyleSheet : public TcxCustomStyleSheet {
  VESK_CLASS(TcxTreeListStyleSheet)

 public:
  explicit TcxTreeListStyleSheet(TComponent* owner);
  TcxTreeListStyles* Styles() const { return static_cast<TcxTreeListStyles*>(TcxCustomStyleSheet::Styles()); }
};
