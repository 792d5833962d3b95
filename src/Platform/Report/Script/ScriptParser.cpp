#include "Platform/Report/Script/ScriptNodes.h"

#include <algorithm>
#include <functional>

namespace script {

namespace {

String Quoted(const String& word) { return u"«" + word + u"»"; }

String TokenText(const Token& t) {
  switch (t.kind) {
    case Tok::End: return u"конец текста";
    case Tok::Ident: return Quoted(t.text);
    case Tok::Integer: return Quoted(IntToStr(t.integer));
    case Tok::Float: return Quoted(FloatToStr(t.real));
    case Tok::Str: return Quoted(u"'" + t.text + u"'");
    case Tok::QuotedName: return Quoted(u"\"" + t.text + u"\"");
    case Tok::Sym: return Quoted(Lexer::SymbolText(t.sym));
  }
  return {};
}

std::shared_ptr<Type> MakeType(Kind kind, String name) {
  auto t = std::make_shared<Type>();
  t->kind = kind;
  t->name = std::move(name);
  return t;
}

// Types a script may declare its variables with; class names (TfrxMemoView) are object references.
TypeRef SimpleType(const String& upper, const String& name) {
  static const struct {
    const char16_t* name;
    Kind kind;
  } kTypes[] = {
      {u"INTEGER", Kind::Integer},  {u"LONGINT", Kind::Integer},  {u"CARDINAL", Kind::Integer},
      {u"INT64", Kind::Integer},    {u"BYTE", Kind::Integer},     {u"WORD", Kind::Integer},
      {u"SMALLINT", Kind::Integer}, {u"SHORTINT", Kind::Integer}, {u"LONGWORD", Kind::Integer},
      {u"EXTENDED", Kind::Float},   {u"DOUBLE", Kind::Float},     {u"REAL", Kind::Float},
      {u"SINGLE", Kind::Float},     {u"CURRENCY", Kind::Currency}, {u"STRING", Kind::String},
      {u"ANSISTRING", Kind::String}, {u"WIDESTRING", Kind::String}, {u"UNICODESTRING", Kind::String},
      {u"CHAR", Kind::String},      {u"WIDECHAR", Kind::String},  {u"BOOLEAN", Kind::Boolean},
      {u"TDATETIME", Kind::DateTime}, {u"TDATE", Kind::DateTime}, {u"TTIME", Kind::DateTime},
      {u"DATE", Kind::DateTime},    {u"TIME", Kind::DateTime},
      {u"VARIANT", Kind::Variant},  {u"OLEVARIANT", Kind::Variant},
  };
  for (const auto& t : kTypes)
    if (upper == t.name) return MakeType(t.kind, name);
  if (upper.size() > 1 && upper[0] == u'T') return MakeType(Kind::Object, name);
  return nullptr;
}

struct LocalEntry {
  int slot = -1;
  const Type* type = nullptr;
  bool isConst = false;
  Value constant;
  bool resultAlias = false;
  Routine* nested = nullptr;  // a procedure or function declared inside the routine
};

// What a routine's declarations gave while a routine declared inside it is read.
struct OuterScope {
  Routine* routine = nullptr;
  std::unordered_map<String, LocalEntry> locals;
};

class Parser {
 public:
  Parser(const String& text, Program& program, const TScriptLimits& limits)
      : lex_(text), program_(program), limits_(limits) {
    Next();
  }

  void ParseWhole() {
    if (tok_.sym == Sym::Program) {
      Next();
      ExpectIdent();
      Expect(Sym::Semicolon);
    }
    for (;;) {
      if (tok_.sym == Sym::Var) {
        Next();
        ParseVarSection(true);
      } else if (tok_.sym == Sym::Const) {
        Next();
        ParseConstSection(true);
      } else if (tok_.sym == Sym::Procedure || tok_.sym == Sym::Function) {
        ParseRoutine();
      } else if (tok_.sym == Sym::Uses) {
        Error(tok_.pos, u"подключение других файлов («uses») в сценарии отчета не разрешено");
      } else if (tok_.sym == Sym::Type) {
        Error(tok_.pos, u"объявление типов («type») не поддерживается");
      } else {
        break;
      }
    }
    if (tok_.sym == Sym::Begin) {
      const SrcPos p = tok_.pos;
      Next();
      auto block = std::make_unique<CompoundStmt>(p);
      ParseStatementList(block->body, {Sym::End});
      Expect(Sym::End);
      program_.main = std::move(block);
      if (tok_.sym == Sym::Dot) Next();
    }
    if (tok_.kind != Tok::End) Error(tok_.pos, u"лишний текст после конца сценария: " + TokenText(tok_));
    for (const auto& [name, routine] : program_.routineIndex)
      if (!routine->hasBody) Error(routine->pos, u"у процедуры " + Quoted(routine->name) + u" нет тела");
    ResolveAll();
  }

  ExprPtr ParseWholeExpression() {
    ExprPtr e = ParseExpr();
    if (tok_.kind != Tok::End) Error(tok_.pos, u"лишний текст в выражении: " + TokenText(tok_));
    ResolveAll();
    return e;
  }

 private:
  [[noreturn]] void Error(SrcPos pos, String reason) { throw CompileError{pos, std::move(reason)}; }

  void Next() { tok_ = lex_.Next(); }
  bool Is(Sym s) const { return tok_.kind == Tok::Sym && tok_.sym == s; }
  bool Accept(Sym s) {
    if (!Is(s)) return false;
    Next();
    return true;
  }
  void Expect(Sym s) {
    if (!Is(s)) Error(tok_.pos, u"ожидается «" + Lexer::SymbolText(s) + u"», а не " + TokenText(tok_));
    Next();
  }
  Token ExpectIdent() {
    if (tok_.kind != Tok::Ident) Error(tok_.pos, u"ожидается имя, а не " + TokenText(tok_));
    Token t = tok_;
    Next();
    return t;
  }

  struct Depth {
    Depth(Parser& p, SrcPos pos) : parser(p) {
      if (++parser.depth_ > parser.limits_.MaxNesting) parser.Error(pos, u"слишком глубокая вложенность");
    }
    ~Depth() { --parser.depth_; }
    Parser& parser;
  };

  // --- declarations ---

  bool Declared(const String& upper) const {
    if (routine_) return locals_.contains(upper);
    return program_.globalIndex.contains(upper) || program_.constants.contains(upper) ||
           program_.routineIndex.contains(upper);
  }

  void CheckNew(const Token& name) {
    if (Declared(name.upper)) Error(name.pos, u"повторное объявление " + Quoted(name.text));
  }

  TypeRef ParseType() {
    const SrcPos p = tok_.pos;
    if (Accept(Sym::Array)) {
      std::vector<std::pair<int, int>> bounds;
      if (Accept(Sym::LBracket)) {
        do {
          const int low = ConstantInt();
          Expect(Sym::DotDot);
          const int high = ConstantInt();
          if (high < low) Error(p, u"верхняя граница массива меньше нижней");
          if (static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low + 1) * sizeof(Variant) >
              limits_.MaxMemoryBytes)
            Error(p, u"массив слишком велик");
          bounds.push_back({low, high});
        } while (Accept(Sym::Comma));
        Expect(Sym::RBracket);
      }
      Expect(Sym::Of);
      TypeRef element = ParseType();
      if (element->kind == Kind::Object) Error(p, u"массивы объектов не поддерживаются");
      // All dimensions together, and an element that is itself an array, count against the budget.
      std::uint64_t count = 1;
      for (const Type* t = element.get(); t && t->kind == Kind::Array && !t->dynamic; t = t->element.get())
        count *= static_cast<std::uint64_t>(static_cast<std::int64_t>(t->high) - t->low + 1);
      for (const auto& [low, high] : bounds) {
        count *= static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low + 1);
        if (count * sizeof(Variant) > limits_.MaxMemoryBytes) Error(p, u"массив слишком велик");
      }
      if (bounds.empty()) {
        auto t = MakeType(Kind::Array, u"array");
        t->dynamic = true;
        t->element = element;
        return t;
      }
      for (auto it = bounds.rbegin(); it != bounds.rend(); ++it) {
        auto t = MakeType(Kind::Array, u"array");
        t->low = it->first;
        t->high = it->second;
        t->element = element;
        element = t;
      }
      return element;
    }
    const Token name = ExpectIdent();
    TypeRef t = SimpleType(name.upper, name.text);
    if (!t) Error(name.pos, u"неизвестный тип " + Quoted(name.text));
    // String[20]: the length limit is not kept.
    if (t->kind == Kind::String && Accept(Sym::LBracket)) {
      ConstantInt();
      Expect(Sym::RBracket);
    }
    return t;
  }

  // Array bounds and the like: an integer literal or constant, with a sign.
  int ConstantInt() {
    const SrcPos p = tok_.pos;
    const std::size_t mark = deferred_.size();
    ExprPtr e = ParseExpr();
    Value v = Fold(*e, p, mark);
    if (v.isObject || !(v.v.VarType() == varInteger || v.v.VarType() == varInt64))
      Error(p, u"ожидается целое число");
    const std::int64_t n = v.v.AsInt64();
    if (n < -1'000'000'000 || n > 1'000'000'000) Error(p, u"слишком большое число");
    return static_cast<int>(n);
  }

  // The value of a constant expression, computed once while the script compiles.
  // Only the names written in it are bound now: those before may call procedures declared later.
  Value Fold(Expr& e, SrcPos p, std::size_t mark) {
    std::vector<NameExpr*> own(deferred_.begin() + static_cast<std::ptrdiff_t>(mark), deferred_.end());
    deferred_.resize(mark);
    for (NameExpr* n : own)
      if (n->bind == NameExpr::Bind::Unbound) Bind(*n);
    Machine m(program_, limits_);
    m.folding = true;
    try {
      return e.Eval(m);
    } catch (const RuntimeError& err) {
      Error(p, u"значение не вычисляется при разборе: " + err.reason);
    } catch (const Exception& err) {
      Error(p, u"значение не вычисляется при разборе: " + ReasonOf(err));
    }
  }

  void ParseVarSection(bool global) {
    while (tok_.kind == Tok::Ident) {
      std::vector<Token> names{ExpectIdent()};
      while (Accept(Sym::Comma)) names.push_back(ExpectIdent());
      Expect(Sym::Colon);
      TypeRef type = ParseType();
      ExprPtr init;
      if (Accept(Sym::Eq)) {
        if (names.size() != 1) Error(tok_.pos, u"начальное значение задается одной переменной");
        init = ParseExpr();
      }
      Expect(Sym::Semicolon);
      for (auto& n : names) {
        CheckNew(n);
        const int slot = AddVariable(n, type, global);
        if (init) {
          if (global)
            program_.globalInitialValues.emplace_back(slot, std::move(init));
          else
            routine_->initialValues.emplace_back(slot, std::move(init));
        }
      }
    }
  }

  int AddVariable(const Token& name, const TypeRef& type, bool global) {
    if (global) {
      const int slot = static_cast<int>(program_.globalTypes.size());
      program_.globalTypes.push_back(type);
      program_.globalNames.push_back(name.text);
      program_.globalIndex[name.upper] = slot;
      return slot;
    }
    const int slot = static_cast<int>(routine_->slotTypes.size());
    routine_->slotTypes.push_back(type);
    locals_[name.upper] = LocalEntry{slot, type.get(), false, {}, false};
    return slot;
  }

  void ParseConstSection(bool global) {
    while (tok_.kind == Tok::Ident) {
      const Token name = ExpectIdent();
      TypeRef type;
      if (Accept(Sym::Colon)) type = ParseType();
      Expect(Sym::Eq);
      const SrcPos p = tok_.pos;
      const std::size_t mark = deferred_.size();
      ExprPtr e = ParseExpr();
      Expect(Sym::Semicolon);
      CheckNew(name);
      if (type) {
        // A typed constant is a variable with its first value, as in Pascal.
        const int slot = AddVariable(name, type, global);
        if (global)
          program_.globalInitialValues.emplace_back(slot, std::move(e));
        else
          routine_->initialValues.emplace_back(slot, std::move(e));
        continue;
      }
      Value v = Fold(*e, p, mark);
      if (v.isObject) Error(p, u"константа не может быть объектом");
      if (global)
        program_.constants[name.upper] = v;
      else
        locals_[name.upper] = LocalEntry{-1, nullptr, true, v, false};
    }
  }

  void ParseRoutine() {
    const bool isFunction = Is(Sym::Function);
    Next();
    const Token name = ExpectIdent();
    Routine* r = nullptr;
    // One declared inside another is known by its name there only, and sees the names of the
    // routines around it, as Pascal scopes them.
    Routine* const outer = routine_;
    if (outer != nullptr) {
      CheckNew(name);
      if (outers_.size() + 1 >= static_cast<std::size_t>(limits_.MaxNesting)) Error(name.pos, u"слишком глубокая вложенность");
    } else if (program_.routineIndex.contains(name.upper) || program_.globalIndex.contains(name.upper) ||
               program_.constants.contains(name.upper)) {
      Error(name.pos, u"повторное объявление " + Quoted(name.text));
    }
    auto owned = std::make_unique<Routine>();
    r = owned.get();
    r->name = name.text;
    r->upper = name.upper;
    r->pos = name.pos;
    r->isFunction = isFunction;
    r->outer = outer;
    if (outer != nullptr) {
      locals_[name.upper] = LocalEntry{-1, nullptr, false, {}, false, r};
      outers_.push_back(OuterScope{outer, std::move(locals_)});
    } else {
      program_.routineIndex[name.upper] = r;
    }
    program_.routines.push_back(std::move(owned));

    routine_ = r;
    locals_.clear();
    if (Accept(Sym::LParen)) {
      if (!Is(Sym::RParen)) {
        do {
          bool byRef = false;
          if (Accept(Sym::Var)) byRef = true;
          else Accept(Sym::Const);
          std::vector<Token> names{ExpectIdent()};
          while (Accept(Sym::Comma)) names.push_back(ExpectIdent());
          TypeRef type = MakeType(Kind::Variant, u"Variant");
          if (Accept(Sym::Colon)) type = ParseType();
          for (auto& n : names) {
            CheckNew(n);
            r->params.push_back(Param{n.text, type, byRef});
            AddVariable(n, type, false);
          }
        } while (Accept(Sym::Semicolon));
      }
      Expect(Sym::RParen);
    }
    if (isFunction) {
      r->resultType = MakeType(Kind::Variant, u"Variant");
      if (Accept(Sym::Colon)) r->resultType = ParseType();
      Token result;
      result.text = u"Result";
      result.upper = u"RESULT";
      result.pos = name.pos;
      if (Declared(result.upper)) Error(name.pos, u"параметр не может называться «Result»");
      r->resultSlot = AddVariable(result, r->resultType, false);
      if (!locals_.contains(name.upper))
        locals_[name.upper] = LocalEntry{r->resultSlot, r->resultType.get(), false, {}, true};
    }
    Expect(Sym::Semicolon);
    for (;;) {
      if (Accept(Sym::Var)) {
        ParseVarSection(false);
      } else if (Accept(Sym::Const)) {
        ParseConstSection(false);
      } else if (Is(Sym::Procedure) || Is(Sym::Function)) {
        ParseRoutine();
      } else {
        break;
      }
    }
    const SrcPos p = tok_.pos;
    Expect(Sym::Begin);
    auto body = std::make_unique<CompoundStmt>(p);
    ParseStatementList(body->body, {Sym::End});
    Expect(Sym::End);
    Expect(Sym::Semicolon);
    r->body = std::move(body);
    r->hasBody = true;
    routine_ = outer;
    locals_.clear();
    if (outer != nullptr) {
      locals_ = std::move(outers_.back().locals);
      outers_.pop_back();
    }
  }

  // --- statements ---

  void ParseStatementList(std::vector<StmtPtr>& into, std::initializer_list<Sym> enders) {
    for (;;) {
      bool atEnd = false;
      for (Sym s : enders) atEnd = atEnd || Is(s);
      if (atEnd) return;
      into.push_back(ParseStatement());
      if (!Accept(Sym::Semicolon)) {
        bool ends = false;
        for (Sym s : enders) ends = ends || Is(s);
        if (!ends) Error(tok_.pos, u"ожидается «;», а не " + TokenText(tok_));
        return;
      }
    }
  }

  StmtPtr ParseStatement() {
    const SrcPos p = tok_.pos;
    Depth depth(*this, p);
    if (tok_.kind == Tok::Sym) {
      switch (tok_.sym) {
        case Sym::Begin: {
          Next();
          auto s = std::make_unique<CompoundStmt>(p);
          ParseStatementList(s->body, {Sym::End});
          Expect(Sym::End);
          return s;
        }
        case Sym::If: {
          Next();
          auto s = std::make_unique<IfStmt>(p);
          s->condition = Scalar(ParseExpr());
          Expect(Sym::Then);
          s->then = ParseStatement();
          if (Accept(Sym::Else)) s->otherwise = ParseStatement();
          return s;
        }
        case Sym::Case: return ParseCase();
        case Sym::For: {
          Next();
          auto s = std::make_unique<ForStmt>(p);
          const Token v = ExpectIdent();
          s->counter = MakeName(v);
          RequireVariable(s->counter.get(), v.pos);
          Expect(Sym::Assign);
          s->from = ParseExpr();
          if (Accept(Sym::Downto)) s->down = true;
          else Expect(Sym::To);
          s->to = ParseExpr();
          Expect(Sym::Do);
          ++loopDepth_;
          s->body = ParseStatement();
          --loopDepth_;
          return s;
        }
        case Sym::While: {
          Next();
          auto s = std::make_unique<WhileStmt>(p);
          s->condition = Scalar(ParseExpr());
          Expect(Sym::Do);
          ++loopDepth_;
          s->body = ParseStatement();
          --loopDepth_;
          return s;
        }
        case Sym::Repeat: {
          Next();
          auto s = std::make_unique<RepeatStmt>(p);
          ++loopDepth_;
          ParseStatementList(s->body, {Sym::Until});
          --loopDepth_;
          Expect(Sym::Until);
          s->condition = Scalar(ParseExpr());
          return s;
        }
        case Sym::With: {
          Next();
          auto s = std::make_unique<WithStmt>(p);
          do s->objects.push_back(ParseExpr());
          while (Accept(Sym::Comma));
          Expect(Sym::Do);
          ++withDepth_;
          s->body = ParseStatement();
          --withDepth_;
          return s;
        }
        case Sym::Try: {
          Next();
          auto s = std::make_unique<TryStmt>(p);
          ParseStatementList(s->body, {Sym::Except, Sym::Finally});
          if (Accept(Sym::Except)) {
            s->hasExcept = true;
            ++exceptDepth_;
            if (Is(Sym::On)) {
              while (Accept(Sym::On)) {
                Token name = ExpectIdent();
                bool named = false;
                if (Accept(Sym::Colon)) {
                  ExpectIdent();
                  named = true;
                }
                Expect(Sym::Do);
                if (named) caughtNames_.push_back(name.upper);
                s->onHandlers.push_back(ParseStatement());
                if (named) caughtNames_.pop_back();
                if (!Accept(Sym::Semicolon)) break;
              }
              if (Accept(Sym::Else)) ParseStatementList(s->handler, {Sym::End});
            } else {
              ParseStatementList(s->handler, {Sym::End});
            }
            --exceptDepth_;
          } else {
            Expect(Sym::Finally);
            ParseStatementList(s->handler, {Sym::End});
          }
          Expect(Sym::End);
          return s;
        }
        case Sym::Raise: {
          Next();
          auto s = std::make_unique<RaiseStmt>(p);
          if (Is(Sym::Semicolon) || Is(Sym::End) || Is(Sym::Else) || Is(Sym::Until) || tok_.kind == Tok::End) {
            if (exceptDepth_ == 0) Error(p, u"«raise» без исключения допустим только в блоке «except»");
            return s;
          }
          ExprPtr e = ParseExpr();
          // raise Exception.Create('…'): the message is what is kept.
          if (auto* call = dynamic_cast<MethodCallExpr*>(e.get())) {
            if (auto* cls = dynamic_cast<NameExpr*>(call->base.get());
                cls && cls->bind == NameExpr::Bind::ExceptionClass && UpperCase(call->name) == u"CREATE" &&
                call->args.size() == 1) {
              s->message = std::move(call->args[0]);
              s->written = std::move(e);  // the checks made at the end of compiling still see its parts
              return s;
            }
          }
          s->message = std::move(e);
          return s;
        }
        case Sym::Semicolon:
        case Sym::End:
        case Sym::Else:
        case Sym::Until:
        case Sym::Except:
        case Sym::Finally:
          return std::make_unique<EmptyStmt>(p);
        case Sym::Lt:
        case Sym::LParen:
          break;  // an expression as a statement: refused below unless it calls something
        default:
          Error(p, u"ожидается оператор, а не " + TokenText(tok_));
      }
    }
    if (tok_.kind == Tok::Ident) {
      if (tok_.upper == u"BREAK" || tok_.upper == u"CONTINUE") {
        const bool isBreak = tok_.upper == u"BREAK";
        if (loopDepth_ == 0) Error(p, Quoted(tok_.text) + u" вне цикла");
        Next();
        return std::make_unique<JumpStmt>(p, isBreak ? Flow::Break : Flow::Continue);
      }
      if (tok_.upper == u"EXIT" && !(routine_ && locals_.contains(u"EXIT"))) {
        Next();
        auto s = std::make_unique<JumpStmt>(p, Flow::Exit);
        if (Accept(Sym::LParen)) {
          if (!routine_ || !routine_->isFunction) Error(p, u"«Exit» со значением допустим только в функции");
          s->result = ParseExpr();
          s->resultSlot = routine_->resultSlot;
          s->resultType = routine_->resultType.get();
          Expect(Sym::RParen);
        }
        return s;
      }
    }
    if (tok_.kind == Tok::End) Error(p, u"неожиданный конец текста");
    ExprPtr target = tok_.kind == Tok::Ident ? ParseDesignatorOrFactor() : ParseFactor();
    if (Accept(Sym::Assign)) {
      RequireAssignable(target.get(), p);
      ExprPtr value = ParseExpr();
      auto assign = std::make_unique<AssignStmt>(p, std::move(target), std::move(value));
      FindAppend(*assign);
      return assign;
    }
    if (Is(Sym::Eq)) Error(tok_.pos, u"ожидается «:=», а не «=»");
    return std::make_unique<CallStmt>(p, std::move(target));
  }

  StmtPtr ParseCase() {
    const SrcPos p = tok_.pos;
    Next();
    auto s = std::make_unique<CaseStmt>(p);
    s->selector = ParseExpr();
    Expect(Sym::Of);
    while (!Is(Sym::Else) && !Is(Sym::End)) {
      CaseStmt::Branch b;
      do {
        SetExpr::Item item;
        item.low = ParseExpr();
        if (Accept(Sym::DotDot)) item.high = ParseExpr();
        b.labels.push_back(std::move(item));
      } while (Accept(Sym::Comma));
      Expect(Sym::Colon);
      b.body = ParseStatement();
      s->branches.push_back(std::move(b));
      if (!Accept(Sym::Semicolon)) break;
    }
    if (Accept(Sym::Else)) {
      auto block = std::make_unique<CompoundStmt>(tok_.pos);
      ParseStatementList(block->body, {Sym::End});
      s->otherwise = std::move(block);
    }
    Expect(Sym::End);
    return s;
  }

  // --- expressions ---

  ExprPtr ParseExpr() {
    const SrcPos p = tok_.pos;
    Depth depth(*this, p);
    ExprPtr left = ParseSimple();
    if (tok_.kind == Tok::Sym) {
      const Sym op = tok_.sym;
      if (op == Sym::Eq || op == Sym::Ne || op == Sym::Lt || op == Sym::Gt || op == Sym::Le || op == Sym::Ge) {
        const SrcPos opPos = tok_.pos;
        Next();
        ExprPtr right = ParseSimple();
        return std::make_unique<BinaryExpr>(opPos, op, Scalar(std::move(left)), Scalar(std::move(right)));
      }
      if (op == Sym::In) {
        const SrcPos opPos = tok_.pos;
        Next();
        ExprPtr right = ParseSimple();
        return std::make_unique<InExpr>(opPos, Scalar(std::move(left)), std::move(right));
      }
    }
    return left;
  }

  // An expression in square brackets where one value is wanted (a condition, an operand) is that
  // value, as in a text's expression: old templates write "if [<ds."kol-vo"> > 0] then". Where a
  // set or an array may stand (after "in", assigned, an argument) it stays one of one element.
  static ExprPtr Scalar(ExprPtr e) {
    auto* set = dynamic_cast<SetExpr*>(e.get());
    if (set == nullptr || set->items.size() != 1 || set->items[0].high) return e;
    return std::move(set->items[0].low);
  }

  static bool Additive(Sym s) { return s == Sym::Plus || s == Sym::Minus || s == Sym::Or || s == Sym::Xor; }
  static bool Multiplicative(Sym s) {
    return s == Sym::Star || s == Sym::Slash || s == Sym::Div || s == Sym::Mod || s == Sym::And || s == Sym::Shl ||
           s == Sym::Shr;
  }

  // One operand and the operators of one precedence after it, as a flat chain.
  template <class Operand>
  ExprPtr ParseChain(bool (*takes)(Sym), Operand operand) {
    ExprPtr first = (this->*operand)();
    if (tok_.kind != Tok::Sym || !takes(tok_.sym)) return first;
    const SrcPos p = first->pos;
    auto chain = std::make_unique<ChainExpr>(p, Scalar(std::move(first)));
    while (tok_.kind == Tok::Sym && takes(tok_.sym)) {
      const Sym op = tok_.sym;
      const SrcPos at = tok_.pos;
      Next();
      chain->links.push_back({op, at, Scalar((this->*operand)())});
    }
    return chain;
  }

  ExprPtr ParseSimple() { return ParseChain(&Parser::Additive, &Parser::ParseTerm); }
  ExprPtr ParseTerm() { return ParseChain(&Parser::Multiplicative, &Parser::ParseFactor); }

  ExprPtr ParseFactor() {
    const SrcPos p = tok_.pos;
    Depth depth(*this, p);
    switch (tok_.kind) {
      case Tok::Integer: {
        const std::int64_t v = tok_.integer;
        Next();
        return std::make_unique<LiteralExpr>(p, Value(Variant(v)));
      }
      case Tok::Float: {
        const double v = tok_.real;
        Next();
        return std::make_unique<LiteralExpr>(p, Value(Variant(v)));
      }
      case Tok::Str: {
        String v = tok_.text;
        Next();
        return std::make_unique<LiteralExpr>(p, Value(Variant(std::move(v))));
      }
      case Tok::End: Error(p, u"неожиданный конец текста");
      case Tok::QuotedName: Error(p, u"имя поля в кавычках пишется после имени набора данных: <Набор.\"ПОЛЕ\">");
      default: break;
    }
    if (tok_.kind == Tok::Sym) {
      switch (tok_.sym) {
        case Sym::LParen: {
          Next();
          ExprPtr e = ParseExpr();
          Expect(Sym::RParen);
          return ParseSuffixes(std::move(e));
        }
        case Sym::Not:
        case Sym::Minus:
        case Sym::Plus: {
          const Sym op = tok_.sym;
          Next();
          ExprPtr operand = Scalar(ParseFactor());
          if (op == Sym::Plus) return operand;
          return std::make_unique<UnaryExpr>(p, op, std::move(operand));
        }
        case Sym::Nil:
          Next();
          return std::make_unique<LiteralExpr>(p, Value::Object(nullptr));
        case Sym::LBracket: {
          Next();
          auto s = std::make_unique<SetExpr>(p);
          if (!Is(Sym::RBracket)) {
            do {
              SetExpr::Item item;
              item.low = ParseExpr();
              if (Accept(Sym::DotDot)) item.high = ParseExpr();
              s->items.push_back(std::move(item));
            } while (Accept(Sym::Comma));
          }
          Expect(Sym::RBracket);
          return s;
        }
        case Sym::Lt: return ParseSuffixes(ParseAngle());
        default: Error(p, u"ожидается значение, а не " + TokenText(tok_));
      }
    }
    return ParseDesignatorOrFactor();
  }

  // <Total>, <Page#>, <ds."FIELD">: the lexer stands right after "<".
  ExprPtr ParseAngle() {
    const SrcPos p = tok_.pos;
    String inner = Trim(lex_.ScanAngleName(p));
    Next();
    if (inner.empty()) Error(p, u"пустое имя в скобках «<>»");
    const auto dot = inner.find(u".\"");
    if (dot != String::npos) {
      String dataSet = Trim(inner.substr(0, dot));
      String field = inner.substr(dot + 2);
      if (dataSet.empty() || field.size() < 2 || field.back() != u'"')
        Error(p, u"неверное имя поля " + Quoted(inner));
      field.pop_back();
      return std::make_unique<FieldExpr>(p, std::move(dataSet), std::move(field));
    }
    auto n = std::make_unique<NameExpr>(p, inner, UpperCase(inner));
    n->bind = NameExpr::Bind::HostVariable;
    return n;
  }

  ExprPtr MakeName(const Token& t) {
    auto n = std::make_unique<NameExpr>(t.pos, t.text, t.upper);
    n->inWith = withDepth_ > 0;
    if (std::find(caughtNames_.begin(), caughtNames_.end(), t.upper) != caughtNames_.end()) {
      n->bind = NameExpr::Bind::CaughtException;
      return n;
    }
    if (routine_) {
      // The routine's own names, then those of the routines it is declared in, innermost first.
      for (std::size_t levels = 0; levels <= outers_.size(); ++levels) {
        const auto& locals = levels == 0 ? locals_ : outers_[outers_.size() - levels].locals;
        auto it = locals.find(t.upper);
        if (it == locals.end()) continue;
        const LocalEntry& e = it->second;
        if (e.isConst) {
          n->bind = NameExpr::Bind::Const;
          n->constant = e.constant;
        } else if (e.nested != nullptr) {
          n->routine = e.nested;
          deferred_.push_back(n.get());
        } else {
          n->bind = levels == 0 ? NameExpr::Bind::Local : NameExpr::Bind::Outer;
          n->levels = static_cast<int>(levels);
          n->slot = e.slot;
          n->type = e.type;
          n->resultAlias = e.resultAlias;
          n->owner = levels == 0 ? routine_ : outers_[outers_.size() - levels].routine;
        }
        return n;
      }
    }
    if (t.upper == u"EXCEPTION") {
      n->bind = NameExpr::Bind::ExceptionClass;
      return n;
    }
    deferred_.push_back(n.get());
    return n;
  }

  ExprPtr ParseDesignatorOrFactor() {
    const Token name = ExpectIdent();
    // DataSet."FIELD", as the texts of objects write it.
    if (Is(Sym::Dot)) {
      const Token dot = tok_;
      Next();
      if (tok_.kind == Tok::QuotedName) {
        String field = tok_.text;
        Next();
        return ParseSuffixes(std::make_unique<FieldExpr>(name.pos, name.text, std::move(field)));
      }
      ExprPtr base = MakeName(name);
      return ParseSuffixes(MemberAfterDot(std::move(base)));
    }
    ExprPtr e = MakeName(name);
    if (Is(Sym::LParen)) {
      auto* n = static_cast<NameExpr*>(e.get());
      if ((n->bind == NameExpr::Bind::Local || n->bind == NameExpr::Bind::Outer) && n->resultAlias) {
        // F(…) inside F: a call of itself, not its result.
        n->bind = NameExpr::Bind::Unbound;
        n->slot = -1;
        n->levels = 0;
        n->type = nullptr;
        n->routine = n->owner;
        deferred_.push_back(n);
      }
      Next();
      n->hasParens = true;
      if (!Is(Sym::RParen)) {
        do n->args.push_back(ParseExpr());
        while (Accept(Sym::Comma));
      }
      Expect(Sym::RParen);
    }
    return ParseSuffixes(std::move(e));
  }

  // After a ".": a property, a method with arguments, an indexed property.
  ExprPtr MemberAfterDot(ExprPtr base) {
    // A member may be spelled as a keyword (Frame.Type): after a dot it is only a name.
    if (tok_.kind == Tok::Sym && tok_.sym >= Sym::And && !tok_.text.empty()) tok_.kind = Tok::Ident;
    const Token member = ExpectIdent();
    if (auto* n = dynamic_cast<NameExpr*>(base.get())) n->memberBase = true;
    if (Is(Sym::LParen)) {
      Next();
      CheckMember(base.get(), member);
      auto call = std::make_unique<MethodCallExpr>(member.pos, std::move(base), member.text);
      if (!Is(Sym::RParen)) {
        do call->args.push_back(ParseExpr());
        while (Accept(Sym::Comma));
      }
      Expect(Sym::RParen);
      return call;
    }
    CheckMember(base.get(), member);
    auto m = std::make_unique<MemberExpr>(member.pos, std::move(base), member.text);
    if (Is(Sym::LBracket)) {
      Next();
      auto indexed = std::make_unique<IndexedPropertyExpr>(member.pos, std::move(m));
      do indexed->indices.push_back(ParseExpr());
      while (Accept(Sym::Comma));
      Expect(Sym::RBracket);
      return indexed;
    }
    return m;
  }

  // Each member and index wraps what stands before it: they count as nesting.
  ExprPtr ParseSuffixes(ExprPtr e) {
    const int outer = depth_;
    auto deeper = [this](SrcPos p) {
      if (++depth_ > limits_.MaxNesting) Error(p, u"слишком глубокая вложенность");
    };
    for (;;) {
      if (Is(Sym::Dot)) {
        deeper(tok_.pos);
        Next();
        e = MemberAfterDot(std::move(e));
      } else if (Is(Sym::LBracket)) {
        const SrcPos p = tok_.pos;
        Next();
        do {
          deeper(p);
          auto idx = std::make_unique<IndexExpr>(p, std::move(e));
          idx->index = ParseExpr();
          e = std::move(idx);
        } while (Accept(Sym::Comma));
        Expect(Sym::RBracket);
      } else {
        depth_ = outer;
        return e;
      }
    }
  }

  // s := s + …, where what is added cannot change s while it is computed: the text grows in place
  // (a loop that adds to a text costs what it adds, not the whole text each round).
  void FindAppend(AssignStmt& assign) {
    auto* chain = dynamic_cast<const ChainExpr*>(assign.value.get());
    if (!chain || chain->links.front().op != Sym::Plus) return;
    auto* target = dynamic_cast<const NameExpr*>(assign.target.get());
    auto* first = dynamic_cast<const NameExpr*>(chain->first.get());
    if (!target || !first || target->upper != first->upper) return;
    const Routine* routine = routine_;
    checks_.push_back([&assign, chain, target, first, routine] {
      using B = NameExpr::Bind;
      if (target->bind != first->bind || target->slot != first->slot || target->hasParens || first->hasParens ||
          (target->bind != B::Local && target->bind != B::Global) || ByRef(*target, routine))
        return;
      const Type* t = target->type;
      if (t && t->kind != Kind::Variant && t->kind != Kind::String) return;
      for (const auto& link : chain->links)
        if (!Harmless(link.right.get(), *target, routine)) return;
      assign.append = chain;
    });
  }

  // A var parameter: another name of a variable of the caller.
  static bool ByRef(const NameExpr& n, const Routine* routine) {
    return routine && n.bind == NameExpr::Bind::Local && n.slot >= 0 &&
           static_cast<std::size_t>(n.slot) < routine->params.size() &&
           routine->params[static_cast<std::size_t>(n.slot)].byRef;
  }

  // An expression whose value is computed without writing anything and without reading the text
  // being added to (under its own name or a var parameter's): no procedure, no method and no
  // property of the report, whose getters may run the script again.
  static bool Harmless(const Expr* e, const NameExpr& target, const Routine* routine) {
    if (!e) return true;
    auto harmless = [&](const Expr* x) { return Harmless(x, target, routine); };
    if (dynamic_cast<const LiteralExpr*>(e) || dynamic_cast<const FieldExpr*>(e)) return true;
    if (auto* n = dynamic_cast<const NameExpr*>(e)) {
      using B = NameExpr::Bind;
      switch (n->bind) {
        case B::Local:
        case B::Global:
          return !n->hasParens && !(n->bind == target.bind && n->slot == target.slot) && !ByRef(*n, routine);
        case B::Const: return !n->hasParens;
        case B::Builtin:
        case B::Cast:
          // Get may compute a report variable's expression, which may call the script's functions.
          if (n->builtin && (n->builtin->assigns != 0 || n->upper == u"GET" || n->upper == u"SET" ||
                             n->upper == u"SHOWMESSAGE"))
            return false;
          for (const auto& a : n->args)
            if (!harmless(a.get())) return false;
          return true;
        default: return false;
      }
    }
    if (auto* u = dynamic_cast<const UnaryExpr*>(e)) return harmless(u->operand.get());
    if (auto* b = dynamic_cast<const BinaryExpr*>(e)) return harmless(b->left.get()) && harmless(b->right.get());
    if (auto* in = dynamic_cast<const InExpr*>(e)) return harmless(in->left.get()) && harmless(in->right.get());
    if (auto* c = dynamic_cast<const ChainExpr*>(e)) {
      if (!harmless(c->first.get())) return false;
      for (const auto& link : c->links)
        if (!harmless(link.right.get())) return false;
      return true;
    }
    if (auto* s = dynamic_cast<const SetExpr*>(e)) {
      for (const auto& item : s->items)
        if (!harmless(item.low.get()) || !harmless(item.high.get())) return false;
      return true;
    }
    if (auto* i = dynamic_cast<const IndexExpr*>(e)) return harmless(i->base.get()) && harmless(i->index.get());
    return false;
  }

  // --- binding ---

  // Memo1.Txt: a member that an object of the report does not have is found before anything runs.
  void CheckMember(Expr* base, const Token& member) {
    auto* n = dynamic_cast<NameExpr*>(base);
    if (!n || n->hasParens || n->bind != NameExpr::Bind::Unbound) return;
    checks_.push_back([this, n, member] {
      if (n->bind != NameExpr::Bind::HostObject) return;
      script::IScriptObject* o = program_.host->FindObject(n->name);
      if (o && !o->HasMember(member.text))
        Error(member.pos, u"у объекта " + Quoted(n->name) + u" нет свойства " + Quoted(member.text));
    });
  }

  void RequireAssignable(Expr* target, SrcPos p) {
    if (!target->Assignable()) Error(p, u"этому нельзя присвоить значение");
    checks_.push_back([this, target, p] {
      Expr* root = target;
      while (auto* idx = dynamic_cast<IndexExpr*>(root)) root = idx->base.get();
      auto* n = dynamic_cast<NameExpr*>(root);
      if (n && (!n->Assignable() || n->hasParens)) Error(p, u"нельзя присвоить значение " + Quoted(n->name));
    });
  }

  void RequireVariable(Expr* target, SrcPos p) {
    checks_.push_back([this, target, p] {
      auto* n = dynamic_cast<NameExpr*>(target);
      if (!n || (n->bind != NameExpr::Bind::Local && n->bind != NameExpr::Bind::Outer && n->bind != NameExpr::Bind::Global) ||
          n->hasParens)
        Error(p, u"ожидается переменная: " + Quoted(n ? n->name : String(u"…")));
    });
  }

  void CheckArgCount(const NameExpr& n, std::size_t min, std::size_t max) {
    if (n.args.size() < min || n.args.size() > max)
      Error(n.pos, u"неверное число параметров при вызове " + Quoted(n.name));
  }

  void BindRoutine(NameExpr& n, const Routine* routine) {
    using B = NameExpr::Bind;
    n.bind = B::Routine;
    n.routine = routine;
    CheckArgCount(n, routine->params.size(), routine->params.size());
    for (std::size_t i = 0; i < n.args.size(); ++i)
      if (routine->params[i].byRef) {
        Expr* arg = n.args[i].get();
        const SrcPos p = arg->pos;
        checks_.push_back([this, arg, p] {
          auto* a = dynamic_cast<NameExpr*>(arg);
          if (!a || (a->bind != B::Local && a->bind != B::Outer && a->bind != B::Global) || a->hasParens)
            Error(p, u"параметр-переменную можно передать только переменной");
        });
      }
  }

  void Bind(NameExpr& n) {
    using B = NameExpr::Bind;
    if (n.routine != nullptr) {
      // Found among the names of the routines around it when it was read.
      BindRoutine(n, n.routine);
    } else if (auto it = program_.globalIndex.find(n.upper); it != program_.globalIndex.end()) {
      n.bind = B::Global;
      n.slot = it->second;
      n.type = program_.globalTypes[it->second].get();
    } else if (auto c = program_.constants.find(n.upper); c != program_.constants.end()) {
      n.bind = B::Const;
      n.constant = c->second;
    } else if (auto r = program_.routineIndex.find(n.upper); r != program_.routineIndex.end()) {
      BindRoutine(n, r->second);
    } else if (const Builtin* b = FindBuiltin(n.upper)) {
      n.bind = B::Builtin;
      n.builtin = b;
      CheckArgCount(n, static_cast<std::size_t>(b->minArgs),
                    b->maxArgs < 0 ? SIZE_MAX : static_cast<std::size_t>(b->maxArgs));
      for (std::size_t i = 0; i < n.args.size(); ++i)
        if (b->assigns & (1u << i)) RequireAssignable(n.args[i].get(), n.args[i]->pos);
    } else if (const TScriptFunction* f = program_.host->FindFunction(n.name)) {
      n.bind = B::HostFunction;
      n.function = f;
      CheckArgCount(n, f->Params.size(), f->Params.size());
    } else if (Value v; !n.hasParens && (FindStandardConstant(n.upper, v) || HostConstant(n.name, v))) {
      n.bind = B::Const;
      n.constant = v;
    } else if (TypeRef t = SimpleType(n.upper, n.name); t && n.hasParens) {
      n.bind = B::Cast;
      n.castType = t;
      CheckArgCount(n, 1, 1);
    } else if (n.inWith) {
      n.bind = B::With;
    } else if (!n.memberBase && !n.hasParens && program_.host->HasVariable(n.name)) {
      // The report's own variables (Page, Date, a declared Period) before an object that bears
      // the same name, as the Windows client reads them; Period.Text is still the object.
      n.bind = B::HostVariable;
    } else if (program_.host->FindObject(n.name)) {
      n.bind = B::HostObject;
      if (n.hasParens) Error(n.pos, Quoted(n.name) + u" не является процедурой или функцией");
    } else if (n.name.find(u'#') != String::npos || program_.host->HasVariable(n.name)) {
      n.bind = B::HostVariable;
    } else {
      Error(n.pos, u"неизвестный идентификатор " + Quoted(n.name));
    }
    if ((n.bind == B::Global || n.bind == B::Const || n.bind == B::HostVariable) && n.hasParens)
      Error(n.pos, Quoted(n.name) + u" не является процедурой или функцией");
  }

  bool HostConstant(const String& name, Value& v) {
    Variant c;
    if (!program_.host->FindConstant(name, c)) return false;
    v = Value(std::move(c));
    return true;
  }

  void ResolveAll() {
    // Binding may add checks; the names are bound in the order they were written.
    std::vector<NameExpr*> names;
    names.swap(deferred_);
    for (NameExpr* n : names)
      if (n->bind == NameExpr::Bind::Unbound) Bind(*n);
    std::vector<std::function<void()>> checks;
    checks.swap(checks_);
    for (auto& c : checks) c();
  }

  Lexer lex_;
  Token tok_;
  Program& program_;
  const TScriptLimits& limits_;
  Routine* routine_ = nullptr;
  std::unordered_map<String, LocalEntry> locals_;
  std::vector<OuterScope> outers_;  // the routines routine_ is declared in, outermost first
  std::vector<NameExpr*> deferred_;
  std::vector<std::function<void()>> checks_;
  int depth_ = 0;
  int loopDepth_ = 0;
  int withDepth_ = 0;
  int exceptDepth_ = 0;
  std::vector<String> caughtNames_;  // E of "on E: Exception do", innermost last
};

}  // namespace

void ParseScript(const String& text, Program& program, const TScriptLimits& limits) {
  if (text.size() > limits.MaxSourceLength) throw CompileError{{1, 1}, u"сценарий слишком длинный"};
  Parser parser(text, program, limits);
  parser.ParseWhole();
}

ExprPtr ParseExpression(const String& text, Program& program, const TScriptLimits& limits) {
  if (text.size() > limits.MaxSourceLength) throw CompileError{{1, 1}, u"выражение слишком длинное"};
  Parser parser(text, program, limits);
  return parser.ParseWholeExpression();
}

}  // namespace script
