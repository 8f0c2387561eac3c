#include "execution/AppleScriptProgram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "execution/MacKeyCodes.h"
#include "execution/ScriptRunner.h"
#include "platform/AsciiText.h"

namespace quindle {
namespace {

struct Token {
    enum class Kind { word, string, number, symbol, newline };
    Kind kind;
    std::string text;   ///< words lower-cased; strings unescaped; symbols one character
    double number = 0;  ///< numbers only
    int line = 0;
};

ScriptError failure(std::string message) {
    return ScriptError(ScriptError::Kind::failed, std::move(message));
}

std::string trimmed(std::string_view s) {
    return std::string(trimAscii(s));
}

std::size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead >> 5) == 0x6) {
        return 2;
    }
    if ((lead >> 4) == 0xe) {
        return 3;
    }
    return (lead >> 3) == 0x1e ? 4 : 1;
}

/// Splits the source into tokens. Comments ("--", "#", nested "(* *)") are dropped, "¬" joins
/// a line to the next, and a line feed ends a statement unless it sits inside a string.
class Tokenizer {
  public:
    explicit Tokenizer(std::string_view source) : s_(source) {}

    std::vector<Token> run() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '\n') {
                push(Token::Kind::newline, "\n");
                ++line_;
                ++pos_;
            } else if (startsWith("\xc2\xac")) {  // ¬ continues the statement on the next line
                pos_ += 2;
                while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) {
                    ++pos_;
                }
                if (pos_ < s_.size() && s_[pos_] == '\n') {
                    ++line_;
                    ++pos_;
                }
            } else if (startsWith("--") || c == '#') {
                while (pos_ < s_.size() && s_[pos_] != '\n') {
                    ++pos_;
                }
            } else if (startsWith("(*")) {
                blockComment();
            } else if (c == '"') {
                string("\"");
            } else if (startsWith("\xe2\x80\x9c")) {  // “curly quotes”
                string("\xe2\x80\x9d");
            } else if (isDigit(c) || (c == '.' && pos_ + 1 < s_.size() && isDigit(s_[pos_ + 1]))) {
                number();
            } else if (isWordStart(c)) {
                const std::size_t begin = pos_;
                while (pos_ < s_.size() && (isWordStart(s_[pos_]) || isDigit(s_[pos_]))) {
                    ++pos_;
                }
                push(Token::Kind::word, toLowerAscii(s_.substr(begin, pos_ - begin)));
            } else {
                const std::size_t n =
                    std::min(utf8Length(static_cast<unsigned char>(c)), s_.size() - pos_);
                push(Token::Kind::symbol, std::string(s_.substr(pos_, n)));
                pos_ += n;
            }
        }
        push(Token::Kind::newline, "\n");
        return std::move(tokens_);
    }

  private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isWordStart(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    }
    bool startsWith(std::string_view prefix) const {
        return s_.substr(pos_, prefix.size()) == prefix;
    }

    void push(Token::Kind kind, std::string text, double value = 0) {
        tokens_.push_back(Token{kind, std::move(text), value, tokenLine_ ? tokenLine_ : line_});
        tokenLine_ = 0;
    }

    void blockComment() {
        const int opened = line_;
        int depth = 0;
        while (pos_ < s_.size()) {
            if (startsWith("(*")) {
                ++depth;
                pos_ += 2;
            } else if (startsWith("*)")) {
                pos_ += 2;
                if (--depth == 0) {
                    return;
                }
            } else {
                line_ += s_[pos_] == '\n' ? 1 : 0;
                ++pos_;
            }
        }
        throw failure("Line " + std::to_string(opened) +
                      ": the comment opened here has no closing \"*)\"");
    }

    void string(std::string_view closing) {
        const int opened = line_;
        pos_ += s_[pos_] == '"' ? 1 : 3;
        std::string text;
        while (pos_ < s_.size() && !startsWith(closing)) {
            char c = s_[pos_++];
            if (c == '\\' && closing == "\"" && pos_ < s_.size()) {
                const char escaped = s_[pos_++];
                switch (escaped) {
                    case 'n':
                        c = '\n';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    case '"':
                    case '\\':
                        c = escaped;
                        break;
                    default:
                        text += '\\';
                        c = escaped;
                }
            }
            if (c == '\n') {
                ++line_;
            }
            text += c;
        }
        if (pos_ >= s_.size()) {
            throw failure("Line " + std::to_string(opened) +
                          ": the text opened here has no closing quote");
        }
        pos_ += closing.size();
        tokenLine_ = opened;
        push(Token::Kind::string, std::move(text));
    }

    void number() {
        const std::size_t begin = pos_;
        while (pos_ < s_.size() && (isDigit(s_[pos_]) || s_[pos_] == '.')) {
            ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            std::size_t after = pos_ + 1;
            if (after < s_.size() && (s_[after] == '+' || s_[after] == '-')) {
                ++after;
            }
            if (after < s_.size() && isDigit(s_[after])) {
                pos_ = after;
                while (pos_ < s_.size() && isDigit(s_[pos_])) {
                    ++pos_;
                }
            }
        }
        const std::string text(s_.substr(begin, pos_ - begin));
        push(Token::Kind::number, text, std::strtod(text.c_str(), nullptr));
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int tokenLine_ = 0;
    std::vector<Token> tokens_;
};

struct Statement {
    int line = 0;
    std::vector<Token> tokens;
};

std::vector<Statement> splitStatements(const std::vector<Token>& tokens) {
    std::vector<Statement> statements;
    Statement current;
    for (const auto& token : tokens) {
        if (token.kind == Token::Kind::newline) {
            if (!current.tokens.empty()) {
                statements.push_back(std::move(current));
            }
            current = Statement{};
            continue;
        }
        if (current.tokens.empty()) {
            current.line = token.line;
        }
        current.tokens.push_back(token);
    }
    return statements;
}

/// Thrown inside the parser for a statement outside the subset; turned into the line error.
struct Unsupported {};

std::string numberText(double value) {
    if (std::floor(value) == value && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

bool sameName(std::string_view a, std::string_view b) {
    return toLowerAscii(a) == toLowerAscii(b);
}

struct TellFrame {
    std::string application;
    int line = 0;
    bool browserOpensLocation = false;
};

/// Parses the tokens of one statement.
class StatementParser {
  public:
    StatementParser(const Statement& statement, const TellFrame* target)
        : t_(statement.tokens), target_(target) {}

    script::Statement parse() {
        const std::string first = word();
        if (first == "activate") {
            return activate();
        }
        if (first == "delay") {
            const double seconds = number();
            end();
            return script::Delay{std::max(0.0, seconds)};
        }
        if (first == "keystroke") {
            requireSystemEvents();
            std::string text = textExpression();
            const KeyModifiers modifiers = usingClause();
            end();
            return script::Keystroke{std::move(text), modifiers};
        }
        if (first == "key") {
            expect("code");
            requireSystemEvents();
            return keyCode();
        }
        if (first == "click") {
            if (atEnd()) {
                requireSystemEvents();
                return script::ClickAtPointer{};
            }
            expect("at");
            requireSystemEvents();
            symbol("{");
            const double x = number();
            symbol(",");
            const double y = number();
            symbol("}");
            end();
            return script::Click{static_cast<int>(std::trunc(x)), static_cast<int>(std::trunc(y))};
        }
        if (first == "set") {
            expect("volume");
            return volume();
        }
        if (first == "do") {
            expect("shell");
            expect("script");
            std::string command = textExpression();
            end();
            return script::ShellScript{std::move(command)};
        }
        if (first == "open") {
            expect("location");
            std::string url = textExpression();
            end();
            return script::OpenLocation{std::move(url),
                                        target_ && isBrowserApplication(target_->application)};
        }
        if (first == "return") {
            if (atEnd()) {
                return script::Return{};
            }
            std::string value = textExpression();
            end();
            return script::Return{std::move(value)};
        }
        throw Unsupported{};
    }

    std::string keyError;  ///< set when a key code has no key to send

  private:
    bool atEnd() const { return i_ >= t_.size(); }
    const Token* peek() const { return atEnd() ? nullptr : &t_[i_]; }

    std::string word() {
        if (atEnd() || t_[i_].kind != Token::Kind::word) {
            throw Unsupported{};
        }
        return t_[i_++].text;
    }
    bool acceptWord(std::string_view w) {
        if (!atEnd() && t_[i_].kind == Token::Kind::word && t_[i_].text == w) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(std::string_view w) {
        if (!acceptWord(w)) {
            throw Unsupported{};
        }
    }
    bool acceptSymbol(std::string_view s) {
        if (!atEnd() && t_[i_].kind == Token::Kind::symbol && t_[i_].text == s) {
            ++i_;
            return true;
        }
        return false;
    }
    void symbol(std::string_view s) {
        if (!acceptSymbol(s)) {
            throw Unsupported{};
        }
    }
    void end() const {
        if (!atEnd()) {
            throw Unsupported{};
        }
    }
    double number() {
        const bool negative = acceptSymbol("-");
        if (atEnd() || t_[i_].kind != Token::Kind::number) {
            throw Unsupported{};
        }
        const double value = t_[i_++].number;
        return negative ? -value : value;
    }

    bool inSystemEvents() const {
        return target_ && sameName(target_->application, "System Events");
    }
    void requireSystemEvents() const {
        if (!inSystemEvents()) {
            throw Unsupported{};
        }
    }

    /// A text made of literals, numbers and the constants return, linefeed, tab, space and
    /// quote, joined with "&".
    std::string textExpression() {
        std::string text = textTerm();
        while (acceptSymbol("&")) {
            text += textTerm();
        }
        return text;
    }
    std::string textTerm() {
        if (atEnd()) {
            throw Unsupported{};
        }
        const Token& token = t_[i_];
        if (token.kind == Token::Kind::string) {
            ++i_;
            return token.text;
        }
        if (token.kind == Token::Kind::number ||
            (token.kind == Token::Kind::symbol && token.text == "-")) {
            return numberText(number());
        }
        if (token.kind == Token::Kind::word) {
            static constexpr std::pair<std::string_view, std::string_view> kConstants[] = {
                {"return", "\r"}, {"linefeed", "\n"}, {"tab", "\t"},     {"space", " "},
                {"quote", "\""},  {"true", "true"},   {"false", "false"}};
            for (const auto& [name, value] : kConstants) {
                if (token.text == name) {
                    ++i_;
                    return std::string(value);
                }
            }
        }
        throw Unsupported{};
    }

    KeyModifiers usingClause() {
        KeyModifiers modifiers;
        if (!acceptWord("using")) {
            return modifiers;
        }
        const bool list = acceptSymbol("{");
        do {
            const std::string name = word();
            expect("down");
            if (name == "command" || name == "control") {
                modifiers.control = true;
            } else if (name == "option") {
                modifiers.alt = true;
            } else if (name == "shift") {
                modifiers.shift = true;
            } else if (name == "super") {
                modifiers.super = true;
            } else {
                throw Unsupported{};
            }
        } while (list && acceptSymbol(","));
        if (list) {
            symbol("}");
        }
        return modifiers;
    }

    script::Statement keyCode() {
        std::vector<double> values;
        if (acceptSymbol("{")) {
            do {
                values.push_back(number());
            } while (acceptSymbol(","));
            symbol("}");
        } else {
            values.push_back(number());
        }
        const KeyModifiers modifiers = usingClause();
        end();
        script::KeyCode statement{{}, modifiers};
        for (double value : values) {
            const int code = static_cast<int>(value);
            if (value != code || !keysymForMacKeyCode(code)) {
                keyError = "key code " + numberText(value) + " has no key on this keyboard";
                throw Unsupported{};
            }
            statement.codes.push_back(code);
        }
        return statement;
    }

    script::Statement activate() {
        if (acceptWord("application") || acceptWord("app")) {
            if (atEnd() || t_[i_].kind != Token::Kind::string) {
                throw Unsupported{};
            }
            std::string name = t_[i_++].text;
            end();
            return script::Activate{std::move(name), false};
        }
        end();
        if (!target_ || inSystemEvents()) {
            throw Unsupported{};
        }
        return script::Activate{target_->application, target_->browserOpensLocation};
    }

    script::Statement volume() {
        if (acceptWord("with") || (peek() && peek()->text == "without")) {
            const bool muted = t_[i_ - 1].text == "with";
            if (!muted) {
                ++i_;
            }
            expect("output");
            expect("muted");
            end();
            return script::SetMuted{muted};
        }
        expect("output");
        if (acceptWord("muted")) {
            const std::string value = word();
            end();
            if (value != "true" && value != "false") {
                throw Unsupported{};
            }
            return script::SetMuted{value == "true"};
        }
        expect("volume");
        // Either a number, or the current volume plus or minus a number, in any parentheses:
        // "((output volume of (get volume settings)) + 10)".
        std::string shape;
        for (std::size_t k = i_; k < t_.size(); ++k) {
            if (t_[k].text != "(" && t_[k].text != ")") {
                shape += t_[k].kind == Token::Kind::number ? "#" : t_[k].text;
            }
        }
        std::vector<double> numbers;
        for (std::size_t k = i_; k < t_.size(); ++k) {
            if (t_[k].kind == Token::Kind::number) {
                numbers.push_back(t_[k].number);
            }
        }
        if (shape == "#") {
            return script::SetVolume{std::clamp(numbers[0], 0.0, 100.0)};
        }
        if (shape == "-#") {
            return script::SetVolume{0.0};
        }
        static constexpr std::string_view kCurrent = "outputvolumeofgetvolumesettings";
        if (shape == std::string(kCurrent) + "+#") {
            return script::ChangeVolume{numbers[0]};
        }
        if (shape == std::string(kCurrent) + "-#") {
            return script::ChangeVolume{-numbers[0]};
        }
        throw Unsupported{};
    }

    const std::vector<Token>& t_;
    const TellFrame* target_;
    std::size_t i_ = 0;
};

bool opensBlock(const Statement& s) {
    const auto& t = s.tokens;
    const std::string& first = t.front().text;
    if (t.front().kind != Token::Kind::word) {
        return false;
    }
    if (first == "tell") {
        return std::none_of(t.begin(), t.end(), [](const Token& token) {
            return token.kind == Token::Kind::word && token.text == "to";
        });
    }
    if (first == "if") {
        return t.back().kind == Token::Kind::word && t.back().text == "then";
    }
    return first == "repeat" || first == "try" || first == "considering" || first == "ignoring" ||
           first == "with" || first == "using" || first == "on";
}

bool closesBlock(const Statement& s) {
    return s.tokens.front().kind == Token::Kind::word && s.tokens.front().text == "end";
}

/// Index of the statement that closes the block opened at @p open, or statements.size().
std::size_t blockEnd(const std::vector<Statement>& statements, std::size_t open) {
    int depth = 0;
    for (std::size_t k = open; k < statements.size(); ++k) {
        if (opensBlock(statements[k])) {
            ++depth;
        } else if (closesBlock(statements[k]) && --depth == 0) {
            return k;
        }
    }
    return statements.size();
}

/// The text after "URL of tab ... contains" in a browser block, when it has one.
std::optional<std::string> tabSearchText(const std::vector<Statement>& statements,
                                         std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
        const auto& t = statements[k].tokens;
        bool sawUrl = false;
        bool sawTab = false;
        for (std::size_t j = 0; j + 1 < t.size(); ++j) {
            if (t[j].kind != Token::Kind::word) {
                continue;
            }
            sawUrl = sawUrl || t[j].text == "url";
            sawTab = sawTab || (sawUrl && t[j].text == "tab");
            if (sawTab && t[j].text == "contains" && t[j + 1].kind == Token::Kind::string) {
                return t[j + 1].text;
            }
        }
    }
    return std::nullopt;
}

bool blockOpensLocation(const std::vector<Statement>& statements, std::size_t begin,
                        std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
        const auto& t = statements[k].tokens;
        if (t.size() >= 2 && t[0].text == "open" && t[1].text == "location") {
            return true;
        }
    }
    return false;
}

class ProgramParser {
  public:
    explicit ProgramParser(std::string_view source) : source_(source) {
        std::size_t begin = 0;
        while (begin <= source.size()) {
            std::size_t end = source.find('\n', begin);
            if (end == std::string_view::npos) {
                end = source.size();
            }
            lines_.push_back(trimmed(source.substr(begin, end - begin)));
            begin = end + 1;
        }
    }

    AppleScriptProgram run() {
        const std::vector<Statement> statements = splitStatements(Tokenizer(source_).run());
        AppleScriptProgram program;
        for (std::size_t k = 0; k < statements.size(); ++k) {
            const Statement& s = statements[k];
            const auto& t = s.tokens;
            if (t[0].kind == Token::Kind::word && t[0].text == "tell") {
                k = tell(statements, k, program);
                continue;
            }
            if (closesBlock(s)) {
                if (stack_.empty() || !(t.size() == 1 || (t.size() == 2 && t[1].text == "tell"))) {
                    throw unsupported(s.line);
                }
                stack_.pop_back();
                continue;
            }
            program.lines.push_back(
                {s.line, parseStatement(s, stack_.empty() ? nullptr : &stack_.back())});
        }
        if (!stack_.empty()) {
            throw failure("Line " + std::to_string(stack_.back().line) +
                          ": the tell block opened here has no \"end tell\"");
        }
        return program;
    }

  private:
    /// Handles a tell statement at @p k; returns the index of the last statement consumed.
    std::size_t tell(const std::vector<Statement>& statements, std::size_t k,
                     AppleScriptProgram& program) {
        const Statement& s = statements[k];
        const auto& t = s.tokens;
        if (t.size() < 3 || (t[1].text != "application" && t[1].text != "app") ||
            t[2].kind != Token::Kind::string) {
            throw unsupported(s.line);
        }
        TellFrame frame{t[2].text, s.line, false};
        if (t.size() == 3) {
            const std::size_t end = blockEnd(statements, k);
            if (isBrowserApplication(frame.application)) {
                if (auto text = tabSearchText(statements, k + 1, end)) {
                    if (end == statements.size()) {
                        throw failure("Line " + std::to_string(s.line) +
                                      ": the tell block opened here has no \"end tell\"");
                    }
                    program.lines.push_back({s.line, script::OpenSite{siteAddress(*text)}});
                    return end;
                }
                frame.browserOpensLocation = blockOpensLocation(statements, k + 1, end);
            }
            stack_.push_back(std::move(frame));
            return k;
        }
        if (t[3].kind != Token::Kind::word || t[3].text != "to" || t.size() == 4) {
            throw unsupported(s.line);
        }
        Statement rest{s.line, std::vector<Token>(t.begin() + 4, t.end())};
        program.lines.push_back({s.line, parseStatement(rest, &frame)});
        return k;
    }

    script::Statement parseStatement(const Statement& s, const TellFrame* target) {
        StatementParser parser(s, target);
        try {
            return parser.parse();
        } catch (const Unsupported&) {
            if (!parser.keyError.empty()) {
                throw failure("Line " + std::to_string(s.line) + ": " + parser.keyError);
            }
            throw unsupported(s.line);
        }
    }

    static std::string siteAddress(const std::string& text) {
        return text.find("://") != std::string::npos ? text : "https://" + text;
    }

    ScriptError unsupported(int line) const {
        const std::string text =
            line >= 1 && static_cast<std::size_t>(line) <= lines_.size() ? lines_[line - 1] : "";
        return failure("Line " + std::to_string(line) + " is not supported on Linux: " + text);
    }

    std::string_view source_;
    std::vector<std::string> lines_;
    std::vector<TellFrame> stack_;
};

}  // namespace

bool isBrowserApplication(std::string_view application) {
    const std::string name = toLowerAscii(application);
    return name == "google chrome" || name == "chromium" || name == "chrome";
}

AppleScriptProgram parseAppleScript(std::string_view source) {
    std::string normalized;
    normalized.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\r') {
            normalized += '\n';
            if (i + 1 < source.size() && source[i + 1] == '\n') {
                ++i;
            }
        } else {
            normalized += source[i];
        }
    }
    return ProgramParser(normalized).run();
}

}  // namespace quindle
