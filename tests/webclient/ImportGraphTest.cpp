#include <gtest/gtest.h>

#include <stdexcept>

#include "webclient/embed/ImportGraph.h"

namespace quindle {
namespace {

TEST(ImportGraphTest, FindsACycleWhereThereIsOneAndNamesItsFiles) {
    struct Case {
        const char* name;
        ImportGraph graph;
        std::vector<std::string> cycle;
    };
    const Case cases[] = {
        {"a tree",
         {{"main.js", {"a.js", "b.js"}}, {"a.js", {"c.js"}}, {"b.js", {}}, {"c.js", {}}},
         {}},
        // Two modules importing a third is sharing, not a cycle.
        {"a diamond",
         {{"main.js", {"a.js", "b.js"}},
          {"a.js", {"store.js"}},
          {"b.js", {"store.js"}},
          {"store.js", {}}},
         {}},
        {"a module importing itself",
         {{"main.js", {"a.js"}}, {"a.js", {"a.js"}}},
         {"a.js", "a.js"}},
        {"two modules",
         {{"main.js", {"a.js"}}, {"a.js", {"b.js"}}, {"b.js", {"a.js"}}},
         {"a.js", "b.js", "a.js"}},
        // Reached only through the second import of a diamond, three modules deep.
        {"behind a diamond",
         {{"main.js", {"a.js", "b.js"}},
          {"a.js", {"store.js"}},
          {"b.js", {"c.js"}},
          {"c.js", {"d.js", "store.js"}},
          {"d.js", {"b.js"}},
          {"store.js", {}}},
         {"b.js", "c.js", "d.js", "b.js"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findImportCycle(c.graph), c.cycle);
    }
    EXPECT_EQ(describeCycle({"a.js", "b.js", "a.js"}), "a.js -> b.js -> a.js");
}

TEST(ImportGraphTest, ReadsTheStaticImportsOfAnEsbuildMetafile) {
    // The shape esbuild 0.17 writes; a dynamic import() loads later and cannot form a cycle of
    // module evaluation, so it is not an edge.
    const auto graph = readImportGraph(R"({
        "inputs": {
            "app/a.js": {"bytes": 10, "imports": [
                {"path": "app/b.js", "kind": "import-statement"},
                {"path": "app/lazy.js", "kind": "dynamic-import"}]},
            "app/b.js": {"bytes": 5, "imports": []},
            "app/lazy.js": {"bytes": 5, "imports": [{"path": "app/a.js", "kind": "import-statement"}]}
        },
        "outputs": {}
    })");
    const ImportGraph expected = {
        {"app/a.js", {"app/b.js"}}, {"app/b.js", {}}, {"app/lazy.js", {"app/a.js"}}};
    EXPECT_EQ(graph, expected);
    EXPECT_TRUE(findImportCycle(graph).empty());

    for (const char* bad : {"", "[]", "{\"outputs\": {}}", "{\"inputs\": []}", "{not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)readImportGraph(bad), std::runtime_error);
    }
}

}  // namespace
}  // namespace quindle
