#pragma once
// Attribute reading shared by the template and prepared-page readers: numbers in the invariant
// form, checked for range, and the Russian error that names the element.

#include "Platform/Report/ReportErrors.h"

#include <pugixml.hpp>

#include <cstdint>
#include <string>

namespace frx::xml {

String Where(const pugi::xml_node& node);
[[noreturn]] void Fail(const String& document, const pugi::xml_node& node, const String& what);

double Number(const String& document, const pugi::xml_node& node, const char* name, double fallback, double low,
              double high, bool required = false);
bool Flag(const pugi::xml_node& node, const char* name, bool fallback);
std::uint32_t Color(const String& document, const pugi::xml_node& node, const char* name);
String Text(const String& document, const pugi::xml_node& node, const char* name);
String Body(const String& document, const pugi::xml_node& node);

// Why the parser stopped, in Russian, with the place: "позиция 36: не закрыт открывающий тег".
String ParseError(const pugi::xml_parse_result& result);

// A text of a template or a prepared report as its reader got it: UTF-8, where a character
// reference to a surrogate (&#xD800;) stands as its three bytes (a pair of them is one character, a
// lone one becomes U+FFFD and the rest of the text stays as it is); else, as old versions wrote
// names, Windows-1251.
String FileText(std::string_view bytes);

// A NUL in a document, as a byte or a character reference (&#0;, &#x00;), would end the text it
// stands in, and a reference to no character (&#x110000;, a surrogate half) would spoil it; each
// becomes U+FFFD so that the rest is kept. Returns whether any was found.
bool MendNul(std::string& bytes);

// Parses a document of outside origin; raises EfrxError for malformed XML.
void Parse(pugi::xml_document& doc, std::string_view utf8, const String& document);
// The same on bytes the caller holds while the document lives (the parser writes into them).
void ParseInPlace(pugi::xml_document& doc, std::string& utf8, const String& document);

// A text as the PDF can show it: code points it refuses (noncharacters, lone surrogates, NUL) become
// U+FFFD. The readers of outside texts and the PDF painter hold to this one rule.
String PrintableText(String text);

std::string Format(double value);
// The value rounded to seven decimals as Format writes the rounded value, into 32 bytes of room at
// to; returns the end.
char* WriteSevenDecimals(char* to, double value);
std::string FormatColor(std::uint32_t color);

}  // namespace frx::xml
