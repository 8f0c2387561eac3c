#pragma once

// Build-time assembly of a served page from the web client's sources: its stylesheet inlined into a
// <style> and its ES modules combined into one inline module script, so a cold load costs one
// request instead of one per module. The modules stay the unit of editing and of the node tests.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

struct AssembledPage {
    std::string html;
    /// Every file read, for the build's dependency list.
    std::vector<std::filesystem::path> inputs;
};

/// Replaces, in @p html (the text of @p htmlFile):
///   <link rel="stylesheet" href="F" data-embed>            by <style>(F)</style>
///   <script type="module" src="F" data-embed></script>     by <script type="module">(F and its
///   imports)</script>
/// F is relative to the page's directory; imports ('./x.js', '../x.js') to the importing module.
///
/// Each module becomes a generator whose first step publishes its exports (getters over its own
/// bindings) and whose second runs its body; every module takes its first step before any takes
/// its second, in the order the browser would evaluate them, so a function declaration imported
/// around a cycle is there when called, as with real modules. Import bindings are copied when a
/// module's body starts; to keep that equal to a live binding, what cannot be copied fails with a
/// message naming the file and line: an exported let/var or a re-assigned exported name, a
/// non-function imported around a cycle, default, re-exported or dynamic imports and exports,
/// import.meta, and any import or export form not listed above. The exports of every module are
/// also published, frozen, as window.quindleModules["<file relative to the entry module>"] for
/// the browser tests and the developer console.
AssembledPage assemblePage(std::string_view html, const std::filesystem::path& htmlFile);

}  // namespace quindle
