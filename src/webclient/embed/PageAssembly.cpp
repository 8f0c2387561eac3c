/*
 * Inlines the stylesheets and module scripts that an HTML page marks with data-embed, so the page
 * ships as one document. assemblePage finds each marked tag. A stylesheet loses its comments and
 * indentation and goes into a style element. A module entry goes to Assembler, which loads it and
 * each relative import depth first into evaluation order, splits each source into imports, exports
 * and a remaining body, and checks that imported names are exported and that names imported around
 * a cycle are function declarations. Assembler::script then emits one script in which each module
 * is a generator that first publishes getters for its exports and then destructures its imports
 * and runs its body, and every file read is returned as an input.
 */
#include "webclient/embed/PageAssembly.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/AsciiText.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; an empty file comes back as an empty string.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ASCII letters, digits, underscore and dollar only; any other byte ends a name.
bool identifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

// A leading digit is refused, so "1a" fails while "_a1" passes.
bool isIdentifier(std::string_view name) {
    return !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
           std::all_of(name.begin(), name.end(), identifierChar);
}

std::string_view trimmed(std::string_view text) {
    return trimAscii(text, " \t\r\n");
}

// Matches a whole word: "importer" does not start with the word import, but "import{" and a bare
// "import" do.
bool startsWithWord(std::string_view text, std::string_view word) {
    return text.starts_with(word) &&
           (text.size() == word.size() || !identifierChar(text[word.size()]));
}

/// A place in a source for messages: "file:line".
std::string where(const fs::path& file, std::string_view text, std::size_t offset) {
    const auto line =
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n') + 1;
    return file.string() + ":" + std::to_string(line);
}

struct Binding {
    std::string remote;  // the name in the exporting module
    std::string local;   // the name in this module
};

// One import statement: it has names, or a namespaceName, or neither for a bare import of a module
// for its effects. key starts as the specifier as written and load() replaces it with the target's
// key.
struct Import {
    std::string key;  // the imported module
    std::vector<Binding> names;
    std::string namespaceName;  // import * as name
    std::string at;             // file:line, for messages
};

// body is the source with import and export statements removed and the export keyword stripped
// from declarations; functions lets checkImports accept names imported around a cycle.
struct Module {
    fs::path file;
    std::string key;  // file relative to the entry module's directory
    std::string body;
    std::vector<Import> imports;
    std::vector<Binding> exports;     // remote: exported name, local: the binding it reads
    std::set<std::string> functions;  // top-level function declarations
};

/// "a, b as c," → {a→a, b→c}; @p exporting reads "b as c" as local b exported as c.
std::vector<Binding> parseNames(std::string_view list, bool exporting, const std::string& at) {
    // Example: "a, b as c" when importing gives remote a local a and remote b local c; when
    // exporting, "b as c" gives remote c local b.
    std::vector<Binding> names;
    std::size_t start = 0;
    // Allowing start to equal the size reads the item after the last comma; empty items, as from a
    // trailing comma, are skipped.
    while (start <= list.size()) {
        auto comma = list.find(',', start);
        if (comma == std::string_view::npos) {
            comma = list.size();
        }
        const auto item = trimmed(list.substr(start, comma - start));
        start = comma + 1;
        if (item.empty()) {
            continue;
        }
        std::string first{item};
        std::string second = first;
        if (const auto as = item.find(" as "); as != std::string_view::npos) {
            first = std::string(trimmed(item.substr(0, as)));
            second = std::string(trimmed(item.substr(as + 4)));
        }
        if (!isIdentifier(first) || !isIdentifier(second) || first == "default" ||
            second == "default") {
            throw std::runtime_error(
                at + ": unsupported name in an import or export list: " + std::string(item));
        }
        names.push_back(exporting ? Binding{second, first} : Binding{first, second});
    }
    return names;
}

/// The text of a quoted module specifier at the start of @p text, and what follows it.
std::pair<std::string, std::string_view> quotedSpecifier(std::string_view text,
                                                         const std::string& at) {
    text = trimmed(text);
    if (text.empty() || (text.front() != '\'' && text.front() != '"')) {
        throw std::runtime_error(at + ": expected a quoted module address");
    }
    const auto end = text.find(text.front(), 1);
    if (end == std::string_view::npos) {
        throw std::runtime_error(at + ": unterminated module address");
    }
    // Returns the specifier without its quotes and the trimmed text after the closing quote;
    // callers require that text to be empty or to be what follows a from clause.
    return {std::string(text.substr(1, end - 1)), trimmed(text.substr(end + 1))};
}

/// Whether @p name is assigned anywhere in @p text other than by a declaration (const/let/var
/// name = …): a copied import binding would then go stale. Textual, so it errs towards failing.
std::size_t findAssignment(std::string_view text, const std::string& name) {
    // Each operator is tried against the start of the text after the name.
    static const std::vector<std::string_view> operators = {
        "=",    "+=", "-=", "*=", "/=",  "%=",  "**=",  "<<=", ">>=",
        ">>>=", "&=", "|=", "^=", "&&=", "||=", "?\?=", "++",  "--"};
    for (std::size_t at = 0; (at = text.find(name, at)) != std::string_view::npos;
         at += name.size()) {
        const std::size_t end = at + name.size();
        // A match inside a longer identifier or after a dot is not the name: neither rename = 1
        // nor obj.name = 1 counts.
        if ((at > 0 && (identifierChar(text[at - 1]) || text[at - 1] == '.')) ||
            (end < text.size() && identifierChar(text[end]))) {
            continue;
        }
        std::size_t before = at;
        while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) {
            --before;
        }
        const std::string_view head = text.substr(0, before);
        // A prefix ++name or --name counts whatever follows it.
        if (head.ends_with("++") || head.ends_with("--")) {
            return at;
        }
        // const name = … declares rather than assigns; head ends with the keyword only when just
        // spaces or tabs separate them.
        if (head.ends_with("const") || head.ends_with("let") || head.ends_with("var")) {
            continue;
        }
        // Five characters hold the longest operator, ">>>=", or a plain = with the character after
        // it.
        const std::string_view rest = trimmed(text.substr(end)).substr(0, 5);
        for (const auto op : operators) {
            if (rest.starts_with(op)) {
                const char next = rest.size() > op.size() ? rest[op.size()] : '\0';
                // A plain = followed by = or > is a comparison or an arrow, as in name === x or
                // name => x; every other listed operator counts as an assignment.
                if (op != "=" || (next != '=' && next != '>')) {
                    return at;
                }
            }
        }
    }
    // npos when nothing assigns the name; otherwise the offset of the match in text.
    return std::string_view::npos;
}

class Assembler {
  public:
    // The whole graph loads before checkImports, which needs every module's exports and evaluation
    // position.
    explicit Assembler(const fs::path& entry) : entryDir_(entry.parent_path()) {
        load(entry);
        checkImports();
    }

    std::string script() const;
    // Files in evaluation order, which puts the entry module last.
    std::vector<fs::path> inputs() const {
        std::vector<fs::path> files;
        for (const auto& module : order_) {
            files.push_back(module->file);
        }
        return files;
    }

  private:
    Module& load(const fs::path& file);
    void parse(Module& module, const std::string& source);
    void checkImports() const;

    fs::path entryDir_;
    // Keyed by path relative to entryDir_; order_ points into these modules in the order load
    // finished them.
    std::map<std::string, std::unique_ptr<Module>> modules_;
    std::vector<const Module*> order_;  // the order a browser evaluates them in
};

/// Depth first, dependencies in import order, each module after its imports: the order of
/// module evaluation. A module met again while loading is a cycle, handled by checkImports().
Module& Assembler::load(const fs::path& file) {
    // Example: entry /p/main.js and an import of ./lib/a.js give key "lib/a.js"; differently
    // written paths to one file normalise to the same key.
    const std::string key = file.lexically_relative(entryDir_).generic_string();
    // A module met again is returned at once, even if it is still loading; this ends recursion
    // around a cycle.
    if (const auto found = modules_.find(key); found != modules_.end()) {
        return *found->second;
    }
    // Inserted before parsing and recursing, so a cycle back to this module finds it instead of
    // loading it twice.
    auto& module = *modules_.emplace(key, std::make_unique<Module>()).first->second;
    module.file = file;
    module.key = key;
    parse(module, readText(file));
    for (auto& import : module.imports) {
        // A bare specifier such as a package name cannot be resolved to a file here.
        if (!import.key.starts_with("./") && !import.key.starts_with("../")) {
            throw std::runtime_error(
                import.at +
                ": only relative module addresses (./x.js, ../x.js) can be assembled: " +
                import.key);
        }
        // Resolved against the importing file's directory; the key is replaced so that
        // checkImports and script() can find the target in modules_.
        const fs::path target = (file.parent_path() / import.key).lexically_normal();
        import.key = load(target).key;
    }
    // Pushed only after every import has loaded: for a importing b importing a, b is pushed first
    // and a last.
    order_.push_back(&module);
    return module;
}

void Assembler::parse(Module& module, const std::string& source) {
    // These would close the inline script or open an HTML comment inside it, and quindle$ names
    // are used by the generated wrapper.
    for (const std::string_view bad : {"</script", "</SCRIPT", "<!--", "quindle$"}) {
        if (const auto at = source.find(bad); at != std::string::npos) {
            throw std::runtime_error(where(module.file, source, at) + ": \"" + std::string(bad) +
                                     "\" cannot stand in a script assembled into the page");
        }
    }
    // Textual: import followed by ( or . as a whole word is refused wherever it stands, even in a
    // comment or string.
    for (std::size_t at = 0; (at = source.find("import", at)) != std::string::npos; at += 6) {
        const auto next = trimmed(std::string_view(source).substr(at + 6)).substr(0, 1);
        if ((at == 0 || !identifierChar(source[at - 1])) && (next == "(" || next == ".")) {
            throw std::runtime_error(where(module.file, source, at) +
                                     ": dynamic import() and import.meta cannot be assembled");
        }
    }
    std::string body;
    std::size_t at = 0;
    // Walks the source a line at a time; lineEnd includes the newline, so body keeps its line
    // breaks.
    while (at < source.size()) {
        auto lineEnd = source.find('\n', at);
        lineEnd = lineEnd == std::string::npos ? source.size() : lineEnd + 1;
        const std::string_view line = std::string_view(source).substr(at, lineEnd - at);
        const std::size_t lineStart = at;
        const auto here = [&] { return where(module.file, source, lineStart); };
        // The raw line is tested, so only statements beginning in the first column are treated as
        // imports or exports; indented lines stay in body.
        const bool isImport = startsWithWord(line, "import");
        const bool isExport = startsWithWord(line, "export");
        if (!isImport && !isExport) {
            const auto code = trimmed(line);
            // compacted() trims each line, which would alter a string continued with a backslash
            // or a template left open, so those are refused; an odd count of backticks means a
            // template is still open, e.g. one backtick opens and a second on the same line
            // closes.
            if (!code.starts_with("//") &&
                (code.ends_with('\\') || std::count(code.begin(), code.end(), '`') % 2 != 0)) {
                throw std::runtime_error(
                    here() +
                    ": a string or template spanning lines cannot be assembled "
                    "(the page's scripts are sent without comment lines and indentation)");
            }
            // Top-level function declarations may be imported around a cycle.
            std::string_view declaration = line;
            // The raw line is tested, so only unindented, top-level declarations are recorded,
            // including async and generator ones.
            if (startsWithWord(declaration, "async")) {
                declaration = trimmed(declaration.substr(5));
            }
            if (startsWithWord(declaration, "function")) {
                auto name = trimmed(declaration.substr(8));
                if (name.starts_with('*')) {
                    name = trimmed(name.substr(1));
                }
                std::size_t length = 0;
                while (length < name.size() && identifierChar(name[length])) {
                    ++length;
                }
                // The name runs to the first non-identifier character: "function f(a) {" gives f.
                module.functions.insert(std::string(name.substr(0, length)));
            }
            body += line;
            at = lineEnd;
            continue;
        }
        // Both keywords are six letters long, so substr(6) skips either.
        const std::string_view rest = trimmed(line.substr(6));
        // An exported declaration keeps its text in body without export, and its name is recorded
        // as exported under itself.
        if (isExport && !rest.starts_with('{')) {
            // export function/async function/const/class NAME …: the declaration stays, unexported.
            std::string_view declaration = rest;
            std::string_view keyword;
            for (const std::string_view word :
                 {"async", "function", "const", "class", "let", "var"}) {
                if (startsWithWord(declaration, word)) {
                    keyword = word;
                    break;
                }
            }
            // Importers destructure their imports once, so a later reassignment of a let or var
            // would not reach them.
            if (keyword == "let" || keyword == "var") {
                throw std::runtime_error(
                    here() + ": an exported " + std::string(keyword) +
                    " is a live binding, which assembly cannot copy; export a function "
                    "that returns the value instead");
            }
            if (keyword.empty()) {
                throw std::runtime_error(
                    here() + ": unsupported export form: " + std::string(trimmed(line)));
            }
            // Only async function is accepted; the keyword then reads as function so the name is
            // found after it.
            if (keyword == "async") {
                declaration = trimmed(declaration.substr(5));
                if (!startsWithWord(declaration, "function")) {
                    throw std::runtime_error(
                        here() + ": unsupported export form: " + std::string(trimmed(line)));
                }
                keyword = "function";
            }
            // Example: "export const limit = 5;" gives limit and "export class Foo extends Bar {"
            // gives Foo.
            auto name = trimmed(declaration.substr(keyword.size()));
            if (keyword == "function" && name.starts_with('*')) {
                name = trimmed(name.substr(1));
            }
            std::size_t length = 0;
            while (length < name.size() && identifierChar(name[length])) {
                ++length;
            }
            const std::string exported(name.substr(0, length));
            // Empty when no plain name follows, as in "export const { a } = o;".
            if (!isIdentifier(exported)) {
                throw std::runtime_error(
                    here() + ": unsupported export form (one plain name per declaration): " +
                    std::string(trimmed(line)));
            }
            module.exports.push_back({exported, exported});
            if (keyword == "function") {
                module.functions.insert(exported);
            }
            // rest.data() points into line, so this drops export and the spaces after it.
            body += line.substr(static_cast<std::size_t>(rest.data() - line.data()));
            at = lineEnd;
            continue;
        }
        // import …; and export { … }; may span lines up to their semicolon.
        const auto semicolon = source.find(';', at);
        if (semicolon == std::string::npos) {
            throw std::runtime_error(here() + ": an import or export statement must end with ';'");
        }
        // Line breaks and tabs become spaces so the list and its from clause parse as one line.
        std::string statement = source.substr(at + 6, semicolon - at - 6);
        std::replace_if(
            statement.begin(), statement.end(),
            [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
        const std::string_view text = trimmed(statement);
        if (isExport) {
            const auto close = text.find('}');
            // Anything after the closing brace, such as from './x.js', makes it a re-export, which
            // is refused.
            if (close == std::string_view::npos || !trimmed(text.substr(close + 1)).empty()) {
                throw std::runtime_error(
                    here() + ": unsupported export form (re-exports cannot be assembled): export " +
                    std::string(text));
            }
            // text starts with a brace here, since every other export form was handled above.
            for (auto& name : parseNames(text.substr(1, close - 1), true, here())) {
                module.exports.push_back(std::move(name));
            }
        } else {
            Import import;
            import.at = here();
            std::string_view from;
            // A bare import './x.js' has neither names nor a namespace; the module still loads and
            // keeps its place in evaluation order.
            if (text.starts_with('\'') || text.starts_with('"')) {
                auto [specifier, after] = quotedSpecifier(text, here());
                if (!after.empty()) {
                    throw std::runtime_error(here() + ": unsupported import form: import " +
                                             std::string(text));
                }
                import.key = std::move(specifier);
            } else {
                if (text.starts_with('{')) {
                    const auto close = text.find('}');
                    if (close == std::string_view::npos) {
                        throw std::runtime_error(here() + ": unterminated import list");
                    }
                    import.names = parseNames(text.substr(1, close - 1), false, here());
                    from = trimmed(text.substr(close + 1));
                } else if (text.starts_with("* as ")) {
                    // Example: rest2 is "ns from './x.js'"; the first space ends the namespace
                    // name.
                    const auto rest2 = trimmed(text.substr(5));
                    const auto space = rest2.find(' ');
                    import.namespaceName = std::string(rest2.substr(0, space));
                    from = space == std::string_view::npos ? std::string_view{}
                                                           : trimmed(rest2.substr(space));
                    if (!isIdentifier(import.namespaceName)) {
                        throw std::runtime_error(here() + ": unsupported import form: import " +
                                                 std::string(text));
                    }
                } else {
                    throw std::runtime_error(here() +
                                             ": unsupported import form (default imports cannot be "
                                             "assembled): import " +
                                             std::string(text));
                }
                // from must be a whole word before the quoted specifier.
                if (!startsWithWord(from, "from")) {
                    throw std::runtime_error(here() + ": unsupported import form: import " +
                                             std::string(text));
                }
                auto [specifier, after] = quotedSpecifier(from.substr(4), here());
                if (!after.empty()) {
                    throw std::runtime_error(here() + ": unsupported import form: import " +
                                             std::string(text));
                }
                import.key = std::move(specifier);
            }
            module.imports.push_back(std::move(import));
        }
        // The statement goes; keep the rest of its last line (a comment, say).
        at = semicolon + 1;
        if (at < source.size() && source[at] == '\n') {
            ++at;
        }
    }
    // Offsets found here are offsets into body, which is why where() gets body and the message
    // says so.
    for (const auto& binding : module.exports) {
        if (const auto assigned = findAssignment(body, binding.local);
            assigned != std::string::npos) {
            throw std::runtime_error(
                where(module.file, body, assigned) +
                " (after imports and exports are taken out): " + "the exported name " +
                binding.local +
                " is assigned, and assembly copies import bindings; export a function that "
                "returns the value instead");
        }
    }
    module.body = std::move(body);
}

/// Every imported name must be exported; one imported from a module evaluated later (around a
/// cycle) must be a function declaration, which exists before its module's body runs.
void Assembler::checkImports() const {
    // Each module's key mapped to its index in evaluation order.
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        position[order_[i]->key] = i;
    }
    for (std::size_t i = 0; i < order_.size(); ++i) {
        for (const auto& import : order_[i]->imports) {
            const Module& from = *modules_.at(import.key);
            // Only an import around a cycle is later: for a importing b importing a, the order is
            // b then a, so b's import from a is later.
            const bool later = position.at(import.key) > i;
            for (const auto& name : import.names) {
                const auto exported =
                    std::find_if(from.exports.begin(), from.exports.end(),
                                 [&](const Binding& b) { return b.remote == name.remote; });
                if (exported == from.exports.end()) {
                    throw std::runtime_error(import.at + ": " + import.key + " does not export " +
                                             name.remote);
                }
                // A const or class read through its getter before its module's second step would
                // throw, as it is not yet initialised.
                if (later && !from.functions.contains(exported->local)) {
                    throw std::runtime_error(
                        import.at + ": circular import of " + name.remote + " from " + import.key +
                        ", which runs later; around a cycle only function declarations can "
                        "be imported");
                }
            }
        }
    }
}

/// @p text without comment-only lines, blank lines and indentation: a third less to send, and the
/// sources keep their comments. Safe only while no string or template spans lines, which
/// parse() checks.
std::string compacted(std::string_view text, std::string_view commentStart) {
    // Lines are trimmed, and empty lines and lines starting with commentStart are dropped: "  //
    // x" goes but "f(); // x" stays whole.
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end;
        const auto line = trimmed(text.substr(at, end - at));
        // Past the last line, end + 1 exceeds the size and the loop ends.
        at = end + 1;
        if (!line.empty() && (commentStart.empty() || !line.starts_with(commentStart))) {
            out += line;
            out += '\n';
        }
    }
    return out;
}

/// CSS without its comments, blank lines and indentation (nothing in our stylesheets quotes "/*").
std::string compactedStylesheet(std::string_view css) {
    std::string out;
    for (std::size_t at = 0; at < css.size();) {
        const auto comment = css.find("/*", at);
        out += css.substr(
            at, comment == std::string_view::npos ? std::string_view::npos : comment - at);
        if (comment == std::string_view::npos) {
            break;
        }
        const auto end = css.find("*/", comment + 2);
        at = end == std::string_view::npos ? css.size() : end + 2;
    }
    // An empty commentStart keeps every non-blank line.
    return compacted(out, {});
}

// Publishing and importing both use this expression, so a module's exports are stored and read
// under the same key.
std::string quotedKey(const std::string& key) {
    return "quindle$modules[\"" + key + "\"]";
}

std::string Assembler::script() const {
    // order_.back() is the entry module, which finishes loading last.
    std::string out = "\n// Assembled at build time from " + order_.back()->key +
                      " and the modules it imports: each runs as a generator whose first step "
                      "publishes its exports and\n"
                      "// whose second runs its body, all first steps before any second, in module "
                      "evaluation order.\n"
                      "const quindle$modules = Object.create(null);\nconst quindle$steps = [];\n";
    for (const Module* module : order_) {
        // Each generator is called at once: the call hoists its functions, and nothing in its body
        // runs until next().
        out += "// " + module->key + "\nquindle$steps.push(function* () {\n" +
               quotedKey(module->key) + " = Object.freeze({";
        for (std::size_t i = 0; i < module->exports.size(); ++i) {
            const auto& e = module->exports[i];
            out += std::string(i == 0 ? " " : ", ") + "get " + e.remote + "() { return " + e.local +
                   "; }";
        }
        // yield ends the first step; the import destructuring and the body form the second.
        out += " });\nyield;\n";
        for (const auto& import : module->imports) {
            if (!import.namespaceName.empty()) {
                // A namespace import binds the frozen exports object itself, so each read goes
                // through its getters.
                out += "const " + import.namespaceName + " = " + quotedKey(import.key) + ";\n";
            } else if (!import.names.empty()) {
                out += "const {";
                for (std::size_t i = 0; i < import.names.size(); ++i) {
                    const auto& name = import.names[i];
                    // Example: import { b as c } becomes const { b: c }.
                    out += std::string(i == 0 ? " " : ", ") + name.remote +
                           (name.local == name.remote ? "" : ": " + name.local);
                }
                out += " } = " + quotedKey(import.key) + ";\n";
            }
        }
        // Comment lines starting with // are dropped from the body; the wrapper's own comment
        // lines are added outside compacted().
        out += compacted(module->body, "//") + "}());\n";
    }
    // The first loop publishes every module's exports and the second runs the bodies in evaluation
    // order, so any body can read any module's exports; window.quindleModules is set before any
    // body runs.
    out +=
        "for (const step of quindle$steps) step.next();\n"
        "// Each module's exports by file, for the browser tests and the developer console.\n"
        "window.quindleModules = Object.freeze(quindle$modules);\n"
        "for (const step of quindle$steps) step.next();\n";
    return out;
}

/// The value of attribute @p name in the tag @p tag, or "".
std::string attribute(std::string_view tag, std::string_view name) {
    // Matches only name="…" preceded by a space; a single-quoted or unquoted value gives "".
    const std::string marker = " " + std::string(name) + "=\"";
    const auto at = tag.find(marker);
    if (at == std::string_view::npos) {
        return {};
    }
    const auto start = at + marker.size();
    // With no closing quote, find gives npos and the rest of the tag is taken.
    return std::string(tag.substr(start, tag.find('"', start) - start));
}

}  // namespace

AssembledPage assemblePage(std::string_view html, const fs::path& htmlFile) {
    AssembledPage page;
    page.html = std::string(html);
    const fs::path dir = htmlFile.parent_path();
    std::size_t at = 0;
    // data-embed must follow a space, as an attribute after the tag name does.
    while ((at = page.html.find(" data-embed", at)) != std::string::npos) {
        // The tag is bounded by the nearest < before the attribute and the nearest > after it.
        const auto open = page.html.rfind('<', at);
        auto close = page.html.find('>', at);
        if (open == std::string::npos || close == std::string::npos) {
            throw std::runtime_error(where(htmlFile, page.html, at) + ": data-embed outside a tag");
        }
        const std::string_view tag = std::string_view(page.html).substr(open, close + 1 - open);
        std::string replacement;
        if (tag.starts_with("<link ") && attribute(tag, "rel") == "stylesheet" &&
            !attribute(tag, "href").empty()) {
            const fs::path file = (dir / attribute(tag, "href")).lexically_normal();
            const std::string css = readText(file);
            // "</style" in the CSS would close the inlined style element early.
            if (const auto bad = css.find("</style"); bad != std::string::npos) {
                throw std::runtime_error(where(file, css, bad) +
                                         ": \"</style\" cannot stand in an inlined stylesheet");
            }
            replacement = "<style>\n" + compactedStylesheet(css) + "</style>";
            page.inputs.push_back(file);
        } else if (tag.starts_with("<script ") && attribute(tag, "type") == "module" &&
                   !attribute(tag, "src").empty() &&
                   std::string_view(page.html).substr(close + 1).starts_with("</script>")) {
            // The Assembler loads and checks every module in its constructor, so any error in them
            // throws from here.
            const Assembler assembler((dir / attribute(tag, "src")).lexically_normal());
            replacement = "<script type=\"module\">" + assembler.script() + "</script>";
            // close moves to the end of </script> so the replacement covers the whole element.
            close += std::string_view("</script>").size();
            for (auto& file : assembler.inputs()) {
                page.inputs.push_back(std::move(file));
            }
        } else {
            throw std::runtime_error(where(htmlFile, page.html, at) +
                                     ": data-embed is for <link rel=\"stylesheet\" href=…> and "
                                     "<script type=\"module\" src=…></script>: " +
                                     std::string(tag));
        }
        page.html.replace(open, close + 1 - open, replacement);
        // Searching resumes after the inserted text, so markup inside a replacement is never
        // searched again.
        at = open + replacement.size();
    }
    return page;
}

}  // namespace quindle
