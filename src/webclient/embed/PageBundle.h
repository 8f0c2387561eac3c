#pragma once

// Build-time bundling of a served page: its stylesheet inlined into a <style>, and its ES modules
// bundled and minified by esbuild into one inline module script, so a cold load costs one request
// instead of one per module. The modules stay the unit of editing and of the node tests.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

struct BundledPage {
    std::string html;
    /// Every file read, for the build's dependency list.
    std::vector<std::filesystem::path> inputs;
};

/// @brief Replaces, in @p html (the text of @p htmlFile):
///   <link rel="stylesheet" href="F" data-embed>          by <style>(F)</style>, F without its
///                                                           comments, blank lines and indentation
///   <script type="module" src="F" data-embed></script>   by <script type="module">(F and what it
///                                                           imports, bundled)</script>
/// F is relative to the page's directory. The modules are bundled by @p esbuild, which writes the
/// bundle and its metafile under @p workDir; the build fails (std::runtime_error) when esbuild
/// does, when the modules import each other in a cycle (the message names the files along it),
/// or when the bundle holds text that would end the script early.
[[nodiscard]] BundledPage bundlePage(std::string_view html, const std::filesystem::path& htmlFile,
                                     const std::filesystem::path& esbuild,
                                     const std::filesystem::path& workDir);

}  // namespace quindle
