/*
 * Checks bundlePage, which inlines the data-embed stylesheet into a style element and hands the
 * modules to esbuild to produce one module script without import or export statements. bundle
 * writes the sources into a fresh temporary folder and runs esbuild with a work folder inside it.
 * The tests then inspect the html and the list of files read, and run the script under node when
 * one is available. They also check that an import cycle, or anything esbuild rejects, throws
 * std::runtime_error with a telling message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"
#include "webclient/embed/PageBundle.h"

namespace quindle {
namespace {

// This is the same markup as in the assembly tests, so both ways of building a page are fed
// identical input.
const std::string k_page =
    "<head>\n<link rel=\"stylesheet\" href=\"app/style.css\" data-embed>\n"
    "<script type=\"module\" src=\"app/main.js\" data-embed></script>\n</head>\n";

/// Writes @p files under a fresh folder and bundles k_page there.
BundledPage bundle(const test::TempDir& dir, const std::map<std::string, std::string>& files) {
    std::filesystem::create_directories(dir / "app");
    for (const auto& [name, text] : files) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    // esbuild's working files go into work under the same temporary folder, so they are removed
    // with it.
    return bundlePage(k_page, dir / "index.html", QUINDLE_ESBUILD_EXECUTABLE, dir / "work");
}

// Returns the body of the first module script, or an empty string when the page has none.
std::string scriptOf(const std::string& html) {
    const std::string open = "<script type=\"module\">";
    const auto start = html.find(open);
    if (start == std::string::npos) {
        return {};
    }
    // If the closing tag is missing, the computed length stays huge and substr keeps the rest of
    // the page.
    return html.substr(start + open.size(), html.find("</script>", start) - start - open.size());
}

TEST(PageBundleTest, InlinesTheStylesheetAndBundlesTheModulesIntoOneScript) {
    const test::TempDir dir;
    const auto page = bundle(
        dir, {{"app/style.css", "/* a comment */\nbody {\n  color: red;\n}\n"},
              {"app/main.js",
               "// Start-up comment.\nimport { count, bump } from './counter.js';\n"
               "import { greet } from './a.js';\n"
               "console.log('main ' + greet() + ' ' + count());\nbump();\n"
               "console.log('then ' + count());\n"},
              {"app/a.js",
               "import { count } from './counter.js';\n"
               "export function greet() { return 'greet'; }\nconsole.log('a runs ' + count());\n"},
              {"app/counter.js",
               "let n = 0;\nexport function count() { return n; }\n"
               "export function bump() { n += 1; }\nconsole.log('counter runs');\n"}});
    const std::string& html = page.html;
    EXPECT_NE(html.find("<style>\nbody {\ncolor: red;\n}\n</style>"), std::string::npos) << html;
    EXPECT_EQ(html.find("data-embed"), std::string::npos);
    EXPECT_EQ(html.find("a comment"), std::string::npos);
    EXPECT_EQ(html.find("Start-up comment"), std::string::npos);
    const std::string script = scriptOf(html);
    // An empty script here means the inline module tag was not produced.
    ASSERT_FALSE(script.empty()) << html;
    EXPECT_EQ(script.find("import "), std::string::npos) << script;
    EXPECT_EQ(script.find("export "), std::string::npos) << script;

    // Every file read is a dependency of the page.
    std::vector<std::string> names;
    // Only file names are compared, after sorting, so neither the folder nor the order of inputs
    // matters.
    for (const auto& input : page.inputs) {
        names.push_back(input.filename().string());
    }
    std::sort(names.begin(), names.end());
    // index.html is not among the inputs; only the stylesheet and the three modules are.
    EXPECT_EQ(names, (std::vector<std::string>{"a.js", "counter.js", "main.js", "style.css"}));

#ifdef QUINDLE_NODE_EXECUTABLE
    // Run for real: modules in evaluation order, each once, and shared state seen by all.
    test::ChildProcess node(QUINDLE_NODE_EXECUTABLE, {"--input-type=module", "-e", script}, {});
    EXPECT_EQ(node.wait(), 0) << node.output();
    // counter.js runs before a.js, each once, and count() reads 1 after bump() because every
    // module sees the same n.
    EXPECT_EQ(node.output(), "counter runs\na runs 0\nmain greet 0\nthen 1\n");
#endif
}

// esbuild would bundle modules that import each other without a word; the build refuses them.
TEST(PageBundleTest, AnImportCycleFailsTheBuildNamingItsFiles) {
    const test::TempDir dir;
    try {
        (void)bundle(dir,
                     {{"app/style.css", "p {}\n"},
                      {"app/main.js", "import { a } from './a.js';\na();\n"},
                      {"app/a.js", "import { b } from './b.js';\nexport function a() { b(); }\n"},
                      {"app/b.js", "import { a } from './a.js';\nexport function b() {}\n"}});
        ADD_FAILURE() << "bundled";
    } catch (const std::runtime_error& e) {
        // The path main -> a -> b -> a is reported from the first module revisited, so the message
        // names a.js -> b.js -> a.js and leaves main.js out.
        EXPECT_NE(std::string(e.what()).find("import each other in a cycle: a.js -> b.js -> a.js"),
                  std::string::npos)
            << e.what();
    }
}

TEST(PageBundleTest, WhatCannotBeBundledFailsTheBuild) {
    struct Case {
        const char* name;
        const char* mainJs;
        const char* message;
    };
    // All three failures come from esbuild, so only the common message prefix is checked; other.js
    // exports x but not y.
    const Case cases[] = {
        {"missing module", "import { x } from './nowhere.js';\nx();\n", "esbuild could not bundle"},
        {"syntax error", "const = 1;\n", "esbuild could not bundle"},
        {"missing export", "import { y } from './other.js';\ny();\n", "esbuild could not bundle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir;
        try {
            (void)bundle(dir, {{"app/style.css", "p {}\n"},
                               {"app/main.js", c.mainJs},
                               {"app/other.js", "export const x = 1;\n"}});
            ADD_FAILURE() << "bundled";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace quindle
