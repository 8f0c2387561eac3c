/*
 * Turns the JSON metafile esbuild writes into a map from each input module to the modules it
 * imports statically, then searches that map depth first for an import cycle. readImportGraph
 * builds the graph. findImportCycle walks it with one set of marks shared by every starting
 * module, so a finished module is never explored again. describeCycle joins a found cycle into one
 * line for an error message.
 */
#include "webclient/embed/ImportGraph.h"

#include <algorithm>
#include <boost/json.hpp>
#include <stdexcept>

namespace quindle {
namespace {

namespace json = boost::json;

// onPath means a visit has begun and not ended; done means no cycle was found through the module.
enum class Mark { unvisited, onPath, done };

/// Depth first from @p file; a module met again while it is still on the path closes a cycle.
bool visit(const ImportGraph& graph, const std::string& file, std::map<std::string, Mark>& marks,
           std::vector<std::string>& path) {
    marks[file] = Mark::onPath;
    path.push_back(file);
    if (const auto found = graph.find(file); found != graph.end()) {
        for (const auto& next : found->second) {
            const Mark mark = marks[next];
            if (mark == Mark::onPath) {
                // Drop the modules before the repeated one and append it again, e.g. path a, b, c
                // meeting b becomes b, c, b.
                path.erase(path.begin(), std::find(path.begin(), path.end(), next));
                path.push_back(next);
                return true;
            }
            if (mark == Mark::unvisited && visit(graph, next, marks, path)) {
                return true;
            }
        }
    }
    marks[file] = Mark::done;
    path.pop_back();
    return false;
}

}  // namespace

ImportGraph readImportGraph(std::string_view metafileJson) {
    boost::system::error_code error;
    const json::value root = json::parse(metafileJson, error);
    const json::object* inputs = nullptr;
    if (!error && root.is_object()) {
        if (const auto* found = root.as_object().if_contains("inputs")) {
            inputs = found->if_object();
        }
    }
    if (inputs == nullptr) {
        throw std::runtime_error("esbuild's metafile has no \"inputs\" object");
    }
    ImportGraph graph;
    for (const auto& [file, input] : *inputs) {
        // Created even without imports, so every input becomes a starting point for
        // findImportCycle.
        auto& edges = graph[std::string(file)];
        const auto* imports =
            input.is_object() ? input.as_object().if_contains("imports") : nullptr;
        if (imports == nullptr || !imports->is_array()) {
            continue;
        }
        for (const auto& import : imports->as_array()) {
            const auto* path =
                import.is_object() ? import.as_object().if_contains("path") : nullptr;
            const auto* kind =
                import.is_object() ? import.as_object().if_contains("kind") : nullptr;
            // Only edges of kind import-statement count; other kinds, such as dynamic imports, are
            // left out.
            if (path != nullptr && path->is_string() && kind != nullptr && kind->is_string() &&
                kind->as_string() == "import-statement") {
                edges.emplace_back(path->as_string());
            }
        }
    }
    return graph;
}

std::vector<std::string> findImportCycle(const ImportGraph& graph) {
    std::map<std::string, Mark> marks;
    for (const auto& [file, edges] : graph) {
        std::vector<std::string> path;
        // Each root gets a fresh path, but marks carry over, so modules finished from earlier
        // roots are skipped.
        if (marks[file] == Mark::unvisited && visit(graph, file, marks, path)) {
            return path;
        }
    }
    return {};
}

std::string describeCycle(const std::vector<std::string>& cycle) {
    std::string text;
    for (const auto& file : cycle) {
        text += (text.empty() ? "" : " -> ") + file;
    }
    return text;
}

}  // namespace quindle
