/*
 * Dispatches a tool call by name to the function that does the work and folds the result or error
 * into one output record. Text of successful calls passes through truncate_middle with the shared
 * limit, while errors bypass it.
 */
#include "src/agent/tools/local_tool.hpp"

#include "src/agent/tools/definitions.hpp"
#include "src/agent/tools/file_change.hpp"
#include "src/agent/tools/read_tools.hpp"

namespace corvane::agent::tools {
namespace {

// The flag is what marks a failure; the text alone could also be a tool's ordinary output.
LocalToolOutput failure(const Error& error) { return {"Error: " + error.to_string(), std::nullopt, std::nullopt, true}; }

LocalToolOutput from_text(Result<std::string> result) {
    if (!result) return failure(result.error());
    return {truncate_middle(*result, TOOL_RESULT_CHARS), std::nullopt, std::nullopt, false};
}

}  // namespace

LocalToolOutput run_local_tool(std::string_view name, const std::filesystem::path& folder,
                               const nlohmann::json& args) {
    if (name == "search") return from_text(search(folder, args));
    if (name == "read_file") return from_text(read_file(folder, args));
    if (name == "list_files") return from_text(list_files(folder, args));
    if (name == "find_files") return from_text(find_files(folder, args));
    if (name == "edit_file" || name == "write_file") {
        // Both tools share one function, which gets the name to tell them apart. Only this branch
        // fills the diff and the undo record.
        auto outcome = apply_file_change(folder, name, args);
        if (!outcome) return failure(outcome.error());
        return {truncate_middle(outcome->text, TOOL_RESULT_CHARS), std::move(outcome->diff), std::move(outcome->undo),
                false};
    }
    return failure(Error("unknown tool \"" + std::string(name) + "\""));
}

}  // namespace corvane::agent::tools
