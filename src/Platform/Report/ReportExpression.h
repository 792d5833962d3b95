#pragma once
// Texts of text objects: literal text with expressions in braces. An expression is a field of a
// data set wrapper (dsClients.NAME), a literal ('text', "text", 12.5), a system value (Page,
// TotalPages, Date, Time), a call of a declared function, or a sum of these with "+".

#include "Platform/Rtl/Variant.h"

#include <memory>
#include <vector>

namespace frx {

enum class TParamType { Double, Integer, Text, DateTime, Boolean, Any };

struct TFunctionDecl {
  String Declaration;
  String Category;
  String Description;
  String Name;
  String UpperName;
  std::vector<TParamType> Params;
};

// Reads "function Name(aA: Extended;aB,aC: Integer)"; raises EfrxError for another shape.
TFunctionDecl ParseDeclaration(const String& declaration);

class IExpressionContext {
 public:
  virtual ~IExpressionContext() = default;
  // Raises EfrxError for an unknown wrapper or field.
  virtual Variant Field(const String& dataSet, const String& field) = 0;
  // Page, TotalPages, Date, Time; Unassigned for a name that is none of them.
  virtual Variant Variable(const String& upperName) = 0;
  // nullptr for a function that was not declared.
  virtual const TFunctionDecl* Function(const String& upperName) = 0;
  // The arguments arrive converted by the declaration, as an array indexed from 0.
  virtual Variant Call(const TFunctionDecl& function, Variant& arguments) = 0;
};

class TTextTemplate {
 public:
  // Raises EfrxError for a text whose braces or expressions are malformed.
  explicit TTextTemplate(const String& text);
  ~TTextTemplate();
  TTextTemplate(TTextTemplate&&) noexcept;
  TTextTemplate& operator=(TTextTemplate&&) noexcept;

  String Evaluate(IExpressionContext& context) const;
  bool UsesTotalPages() const { return usesTotalPages_; }
  bool IsConstant() const;

  struct Node;

 private:
  std::vector<std::unique_ptr<Node>> parts_;
  bool usesTotalPages_ = false;
};

}  // namespace frx
