#pragma once

// The import graph of the web client's modules, read from the metafile esbuild writes
// (--metafile): esbuild bundles modules that import each other in a cycle without a word, and
// the page's build refuses them, so that every module can be read and tested on its own.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

/// @brief Each module and the modules it imports, by the paths the metafile gives them.
using ImportGraph = std::map<std::string, std::vector<std::string>>;

/// @brief The graph of an esbuild metafile's "inputs"; only static imports (import statements)
/// count. Throws std::runtime_error on a metafile it cannot read.
[[nodiscard]] ImportGraph readImportGraph(std::string_view metafileJson);

/// @brief One import cycle in @p graph, as the files along it with the first repeated at the end
/// ("a.js", "b.js", "a.js"); empty when there is none.
[[nodiscard]] std::vector<std::string> findImportCycle(const ImportGraph& graph);

/// @brief "a.js -> b.js -> a.js".
[[nodiscard]] std::string describeCycle(const std::vector<std::string>& cycle);

}  // namespace quindle
