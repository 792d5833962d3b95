#pragma once
// 8-bit Russian text: DOS 866 <-> Windows 1251, the Latin-to-Russian key map, character classes
// and small string helpers. All pure functions over bytes.

#include "Platform/Rtl/Strings.h"

// By the fixed table.
AnsiString StrCoder(const AnsiString& dos);
AnsiString StrCoder2Dos(const AnsiString& win);
// By rules (Ё, ё, № and the pseudo-graphics handled).
AnsiString DosWin(const AnsiString& dos);
AnsiString WinToDos(const AnsiString& win);

// The character that the same key gives on the Russian layout.
char GetEngRuskey(char latin);

bool RusK(char c);
bool RusKZ(char c);
bool RusKm(char c);
bool NumK(char c);
bool NumKs(const AnsiString& s);
bool EngK(char c);
char UpRusCh(char c);
char DownRusCh(char c);

AnsiString InvertStr(const AnsiString& s);
AnsiString UpSOne(const AnsiString& s);
AnsiString UpperStr(const AnsiString& s);
AnsiString UpSt(const AnsiString& s);
// Mode 0: every space; 1: leading spaces; 2: spaces after the first non-space; else unchanged.
AnsiString DelSp(const AnsiString& s, int mode);
AnsiString GetRSChar(const AnsiString& s);
// True when every byte is a Russian letter; otherwise false with the message naming the byte.
bool GetRusText(const AnsiString& s, AnsiString& message);
