/*
 * Checks assemblePage, which turns a page whose stylesheet link and module script carry data-embed
 * into one HTML text: the CSS goes into a style element and every module is inlined into a single
 * module script. Each test writes its sources into a fresh temporary folder through assemble, then
 * inspects the returned html and inputs. One test checks the order of the inlined modules and how
 * their bindings are rewritten. One runs the script under node when the build knows a node
 * executable. One lists source forms that must make assembly throw std::runtime_error with a given
 * message fragment.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"
#include "webclient/embed/PageAssembly.h"

namespace quindle {
namespace {

// Both the stylesheet and the module entry carry data-embed, and their paths are relative to the
// folder of the index.html path passed to assemblePage.
const std::string k_page =
    "<head>\n<link rel=\"stylesheet\" href=\"app/style.css\" data-embed>\n"
    "<script type=\"module\" src=\"app/main.js\" data-embed></script>\n</head>\n";

/// Writes @p files under a fresh folder and assembles k_page there.
AssembledPage assemble(const test::TempDir& dir, const std::map<std::string, std::string>& files) {
    // Every key in files starts with app/, so that folder must exist before any file is written.
    std::filesystem::create_directories(dir / "app");
    for (const auto& [name, text] : files) {
        // Binary mode writes the text byte for byte, so line endings are exactly those in the
        // literal.
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    // index.html itself is never written; only its path is given, and the page text comes from
    // k_page.
    return assemblePage(k_page, dir / "index.html");
}

// Returns where part starts in text and records a failure naming part when it is absent, so a
// missing piece is reported even if a comparison built on the returned npos happens to hold.
std::size_t at(const std::string& text, const std::string& part) {
    const auto found = text.find(part);
    EXPECT_NE(found, std::string::npos) << "missing: " << part;
    return found;
}

TEST(PageAssemblyTest, ModulesRunAfterTheirImportsWithCopiedBindings) {
    const test::TempDir dir;
    const auto page =
        assemble(dir, {{"app/style.css", "/* a comment */\nbody {\n  color: red;\n}\n"},
                       {"app/main.js",
                        "// Start-up.\nimport { f as g, K } from './a.js';\nimport * as b from "
                        "'./b.js';\nimport './c.js';\n"
                        "export function later() {}\ng(b.name + K);\n"},
                       {"app/a.js",
                        "import { later } from './main.js';\nexport const K = 1;\nexport function "
                        "f(x) {\n  return x;\n}\n"
                        "async function quiet() {}\nexport { quiet as hush };\n"},
                       {"app/b.js", "export class Name {}\nexport const name = 'b';\n"},
                       {"app/c.js", "  // indented comment\nconsole.log('c');\n"}});
    const std::string& html = page.html;
    // Comments and leading indentation are dropped from the CSS, so "  color: red;" arrives as
    // "color: red;".
    EXPECT_NE(html.find("<style>\nbody {\ncolor: red;\n}\n</style>"), std::string::npos) << html;
    EXPECT_EQ(html.find("data-embed"), std::string::npos);
    EXPECT_EQ(html.find("a comment"), std::string::npos);
    EXPECT_EQ(html.find("Start-up"), std::string::npos);
    EXPECT_EQ(html.find("indented comment"), std::string::npos);
    // No import or export keyword survives, including the aliased export { quiet as hush } and the
    // bare import './c.js'.
    EXPECT_EQ(html.find("export "), std::string::npos);
    EXPECT_EQ(html.find("import "), std::string::npos);
    // Dependencies first, in import order, as a browser evaluates them.
    EXPECT_LT(at(html, "// a.js\n"), at(html, "// b.js\n"));
    EXPECT_LT(at(html, "// b.js\n"), at(html, "// c.js\n"));
    EXPECT_LT(at(html, "// c.js\n"), at(html, "// main.js\n"));
    // a.js's published object exposes each export through a getter, and the renamed export hush
    // reads the local quiet.
    at(html, "get K() { return K; }, get f() { return f; }, get hush() { return quiet; }");
    // Named imports become destructuring of the published object and keep the alias f as g; a
    // namespace import binds the object itself.
    at(html, "const { f: g, K } = quindle$modules[\"a.js\"];");
    at(html, "const b = quindle$modules[\"b.js\"];");
    // a.js imports from main.js, which runs later; a function export is accepted around that
    // cycle.
    at(html, "const { later } = quindle$modules[\"main.js\"];");
    // Declarations lose their export keyword and their indentation but otherwise stay as written.
    at(html, "\nconst K = 1;\nfunction f(x) {\nreturn x;\n}\n");
    // Publishing every module's exports comes before any body runs.
    const std::string step = "for (const step of quindle$steps) step.next();";
    EXPECT_LT(at(html, step), at(html, "window.quindleModules = Object.freeze(quindle$modules);"));
    // at finds the first step loop and rfind the last, so the loop must appear both before the
    // freeze of quindle$modules and after it.
    EXPECT_LT(at(html, "window.quindleModules"), html.rfind(step));
    // The five inputs are the stylesheet and the four modules; index.html is not among them.
    EXPECT_EQ(page.inputs.size(), 5U);
}

// Run for real: a function imported around a cycle is callable while the cycle is still being
// evaluated, bodies run once in evaluation order, and a function export sees its module's
// current state (the copied binding is the function, not a value).
TEST(PageAssemblyTest, AssembledModulesRunAsModulesWould) {
#ifndef QUINDLE_NODE_EXECUTABLE
    // Without a node executable configured at build time, the test is skipped rather than failed.
    GTEST_SKIP() << "node not found";
#else
    const test::TempDir dir;
    const auto page = assemble(
        dir,
        {{"app/style.css", "p {}\n"},
         {"app/main.js",
          "import { count, bump } from './counter.js';\nimport { greet } from './a.js';\n"
          "export function later() { return 'later'; }\n"
          "console.log(Object.keys(window.quindleModules).join());\n"
          "console.log('main ' + greet() + ' ' + count());\nbump();\nconsole.log('then ' + "
          "count());\n"},
         {"app/a.js",
          "import { later } from './main.js';\nimport { count } from './counter.js';\n"
          "export function greet() { return 'greet+' + later(); }\nconsole.log('a runs, ' + "
          "later() + ' ' + count());\n"},
         {"app/counter.js",
          "let n = 0;\nexport function count() { return n; }\nexport function bump() { n += 1; }\n"
          "console.log('counter runs');\n"}});
    const std::string open = "<script type=\"module\">";
    // Takes the text of the first module script up to its closing tag.
    const auto start = page.html.find(open) + open.size();
    // Node has no window, so aliasing it to globalThis lets the script publish
    // window.quindleModules.
    const std::string script = "globalThis.window = globalThis;\n" +
                               page.html.substr(start, page.html.find("</script>", start) - start);
    // --input-type=module makes node evaluate the -e text as an ES module, as a browser treats
    // type="module".
    test::ChildProcess node(QUINDLE_NODE_EXECUTABLE, {"--input-type=module", "-e", script}, {});
    EXPECT_EQ(node.wait(), 0) << node.output();
    // counter.js runs first because main imports it first. a.js then calls later() from main.js
    // before main's body has run. The key list shows evaluation order, and count() going from 0 to
    // 1 after bump() shows that the function reads counter's current n.
    EXPECT_EQ(
        node.output(),
        "counter runs\na runs, later 0\ncounter.js,a.js,main.js\nmain greet+later 0\nthen 1\n");
#endif
}

// Whatever assembly cannot keep equal to real modules fails the build, naming file and line.
TEST(PageAssemblyTest, FormsItCannotKeepFailTheBuildWithTheirPlace) {
    struct Case {
        const char* name;
        const char* mainJs;
        const char* otherJs;
        const char* message;
    };
    // Each message is a fragment searched for in what(), so some cases check the file:line prefix
    // and others only the wording.
    const Case cases[] = {
        {"exported let", "export let count = 0;\n", "",
         "main.js:1: an exported let is a live binding"},
        {"assigned export", "export function f() {}\nf = null;\n", "",
         "the exported name f is assigned"},
        {"incremented export", "export const n = 1;\n\nn++;\n", "",
         "the exported name n is assigned"},
        {"default export", "export default 3;\n", "", "main.js:1: unsupported export form"},
        {"re-export", "export { x } from './other.js';\n", "export const x = 1;\n",
         "re-exports cannot be assembled"},
        {"default import", "import x from './other.js';\n", "export const x = 1;\n",
         "default imports cannot be assembled"},
        {"dynamic import", "\nconst m = await import('./other.js');\n", "",
         "main.js:2: dynamic import()"},
        {"import.meta", "console.log(import.meta.url);\n", "", "import.meta cannot be assembled"},
        {"absolute import", "import { x } from '/other.js';\n", "",
         "only relative module addresses"},
        {"missing export", "import { y } from './other.js';\n", "export const x = 1;\n",
         "other.js does not export y"},
        {"constant around a cycle", "import { x } from './other.js';\nexport const K = 1;\n",
         "import { K } from './main.js';\nexport const x = K;\n",
         "other.js:1: circular import of K from main.js, which runs later"},
        {"closing script tag", "const s = '</script>';\n", "", "cannot stand in a script"},
        {"template over lines", "const s = `a\nb`;\n", "",
         "main.js:1: a string or template spanning lines"},
        {"statement without semicolon", "import { x } from './other.js'\n", "export const x = 1;\n",
         "must end with ';'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps one case's files out of the next.
        const test::TempDir dir;
        try {
            // other.js is always written, empty when a case does not use it, so a relative import
            // of it still finds a file.
            assemble(dir, {{"app/style.css", "p {}\n"},
                           {"app/main.js", c.mainJs},
                           {"app/other.js", c.otherJs}});
            // Reached only when assembly accepted the source.
            ADD_FAILURE() << "assembled";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace quindle
