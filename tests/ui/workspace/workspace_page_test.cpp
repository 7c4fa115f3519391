// The workspace page in the window against the loopback server: the tabs and
// header, the read-only models and tools lists, prompts and knowledge bases
// created, changed and deleted, and files added to a base.

#include "src/ui/workspace/workspace.hpp"

#include "src/ui/frame/palette.hpp"
#include "tests/ui/workspace/support/page_fixture.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace corvane::ui::workspace {
namespace {

using json = nlohmann::json;

// Tests either fill the App's lists directly, when only the drawing matters, or go through the
// loopback server, when a change has to be sent and the list loaded again. In the second case a
// click closes its form at once, while the list changes only after the answer, so the form is
// checked right away and the list after pump().
class WorkspacePageTest : public test::PageTest {
protected:
    // Goes through a real click on the tab, which also clears the filter, rather than setting the
    // tab in the state.
    void open_tab(std::string_view label) {
        show(app::View::Workspace);
        ASSERT_TRUE(click_tab(label));
    }
};

TEST_F(WorkspacePageTest, HeaderTabsSearchAndWayBack) {
    show(app::View::Workspace);
    EXPECT_EQ(app_->workspace.tab, app::WorkspaceTab::Models);
    // The button is offered only while the sidebar is closed, and it starts open.
    EXPECT_FALSE(harness_->find("Open Sidebar", gui::WidgetRole::Button));

    app_->workspace.query = "typed";
    // Even a click that changes no tab empties the filter.
    ASSERT_TRUE(click_tab("Models"));  // the current tab again
    EXPECT_EQ(app_->workspace.query, "");
    app_->workspace.query = "typed";
    ASSERT_TRUE(click_tab("Tools"));
    EXPECT_EQ(app_->workspace.tab, app::WorkspaceTab::Tools);
    EXPECT_EQ(app_->workspace.query, "");
    EXPECT_TRUE(shows("No tools found"));
    EXPECT_TRUE(harness_->find("0"));
    // The tab labels sit on the header's middle line, level with the close button.
    auto tools = harness_->find_all("Tools");  // the tab label and the list heading below it
    const auto close = harness_->find("Back to chat", gui::WidgetRole::Button);
    // Guards the dereferences below: min_element of an empty list and an empty optional have
    // nothing to point to.
    ASSERT_TRUE(!tools.empty() && close);
    // The heading has the same text as the tab, so the higher of the two is taken.
    const auto tab = std::min_element(tools.begin(), tools.end(),
                                      [](const auto& a, const auto& b) { return a.rect.min.y < b.rect.min.y; });
    EXPECT_NEAR(tab->rect.center().y, close->rect.center().y, 1.5f);

    // The sidebar's way back opens it without writing the settings file.
    app_->config.sidebar_open = false;
    harness_->run_frames(40);  // the panel has slid away
    // Taken after the sidebar was closed in memory, so the comparison below concerns the click
    // alone.
    const std::string before = config_text();
    ASSERT_TRUE(click_button("Open Sidebar"));
    EXPECT_TRUE(app_->config.sidebar_open);
    EXPECT_EQ(config_text(), before);

    ASSERT_TRUE(click_button("Back to chat"));
    EXPECT_EQ(app_->view, app::View::Chat);
}

TEST_F(WorkspacePageTest, NarrowWindowsDropTheSearchBoxButKeepTheFilter) {
    app_->models = {{.id = "alpha", .name = "Alpha"}, {.id = "beta", .name = "Beta"}};
    show(app::View::Workspace);
    // The search box is the page's only text field while the window is wide.
    EXPECT_EQ(page_fields().size(), 1u);
    app_->workspace.query = "bet";
    app_->config.sidebar_open = false;
    // The window is now narrower than the 300 from which page_fields() starts counting, so the
    // check below looks for text fields in the whole window instead.
    harness_->set_screen_size({260, 600});
    harness_->run_frames(30);  // the sidebar has folded away
    EXPECT_TRUE(harness_->find_by_role(gui::WidgetRole::TextEdit).empty());
    // The query still applies with no box to show it: "bet" matches Beta and not Alpha.
    EXPECT_TRUE(shows("Beta"));
    EXPECT_FALSE(shows("Alpha"));
}

TEST_F(WorkspacePageTest, ModelsShowTheirMetaAndStartChats) {
    // The first model has no name and is listed by its id. The second has the string "true" for
    // hidden, which must not count as the boolean.
    app_->models = {
        {.id = "llama3", .name = "", .info = json{{"meta", {{"description", "Quick answers"}, {"hidden", true}}}}},
        {.id = "writer-2", .name = "Writer", .info = json{{"meta", {{"hidden", "true"}}}}},
    };
    // Another model than the one clicked below, so the selection is seen to be replaced and not
    // added to.
    app_->selected_models = {"writer-2"};
    show(app::View::Workspace);
    EXPECT_TRUE(shows("llama3"));
    EXPECT_TRUE(shows("Quick answers"));
    EXPECT_EQ(harness_->find_all("hidden").size(), 1u);  // only the boolean true hides

    // The name "Writer" has no dash, so only the id "writer-2" can match, and case is ignored.
    app_->workspace.query = "WRITER-";  // the id only
    harness_->run_frames(2);
    EXPECT_TRUE(shows("Writer"));
    EXPECT_FALSE(shows("llama3"));

    app_->workspace.query.clear();
    harness_->run_frames(2);
    auto buttons = harness_->find_all("New chat with this model", gui::WidgetRole::Button);
    // A hidden model is still listed here with its button, so both have one.
    ASSERT_EQ(buttons.size(), 2u);
    harness_->click_at(buttons.front().rect.center());
    harness_->run();
    EXPECT_EQ(app_->selected_models, std::vector<std::string>{"llama3"});
    EXPECT_EQ(app_->view, app::View::Chat);
    // The new chat takes over the selection as well.
    EXPECT_EQ(app_->current_chat.models, std::vector<std::string>{"llama3"});
}

TEST_F(WorkspacePageTest, ToolsListTheirDescriptions) {
    // The second tool's meta is a plain string; it must be listed without a description instead of
    // breaking the page.
    app_->tools = {{"t1", "Weather", json{{"description", "Forecasts"}}}, {"t2", "Clock", json("not an object")}};
    open_tab("Tools");
    EXPECT_TRUE(shows("Forecasts"));
    EXPECT_TRUE(shows("Clock"));
    EXPECT_TRUE(harness_->find("2"));
}

TEST_F(WorkspacePageTest, PromptsAreCreatedEditedAndDeleted) {
    open_tab("Prompts");
    EXPECT_TRUE(shows("No prompts yet. Type / in the chat box to use saved prompts."));
    ASSERT_TRUE(click_button("+ New Prompt"));
    EXPECT_TRUE(shows("Create a prompt"));

    // A command of slashes alone keeps the editor open and sends nothing.
    auto fields = page_fields();
    // From top to bottom: name, command, content. The indexes below rely on this order.
    ASSERT_EQ(fields.size(), 3u);
    type_into(fields[0], "Summary");
    type_into(fields[1], "///");
    type_into(fields[2], "Sum up {{CLIPBOARD}}");
    ASSERT_TRUE(click_button("Save & Create"));
    EXPECT_TRUE(app_->workspace.prompt_editor);

    // Spaces around the command and its leading slash are removed before sending: "  /summarize  "
    // goes out as "summarize".
    type_into(page_fields()[1], "  /summarize  ");
    ASSERT_TRUE(click_button("Save & Create"));
    // The form closes on the click; the new entry arrives later with the reloaded list.
    EXPECT_FALSE(app_->workspace.prompt_editor);
    ASSERT_TRUE(pump([&] { return app_->prompts.size() == 1; }));
    auto created = requests("POST", "/api/v1/prompts/create");
    // Exactly one request, so the attempt with "///" sent nothing.
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["json"], (json{{"command", "summarize"}, {"name", "Summary"}, {"content", "Sum up {{CLIPBOARD}}"}}));
    harness_->run();
    // The slash that was stripped for the server is put back for display.
    EXPECT_TRUE(shows("/summarize"));

    // A row opens its editor; Cancel leaves everything as it was.
    ASSERT_TRUE(click("Summary"));
    EXPECT_TRUE(shows("Edit Prompt"));
    ASSERT_TRUE(click_button("Cancel"));
    EXPECT_FALSE(app_->workspace.prompt_editor);

    ASSERT_TRUE(click_button("Edit"));
    type_into(page_fields()[2], "Shorter");
    ASSERT_TRUE(click_button("Save & Create"));
    // A copy, since the list is replaced by each reload and is empty by the end, where the id is
    // still needed.
    const std::string id = *app_->prompts[0].id;
    // The size was 1 before the edit too, so only the new content shows that the reload has come.
    ASSERT_TRUE(pump([&] { return app_->prompts.size() == 1 && app_->prompts[0].content == "Shorter"; }));
    EXPECT_EQ(requests("POST", fmt::format("/api/v1/prompts/id/{}/update", id)).size(), 1u);

    // One click deletes; no question comes in between.
    ASSERT_TRUE(click_button("Delete"));
    ASSERT_TRUE(pump([&] { return app_->prompts.empty(); }));
    EXPECT_EQ(requests("DELETE", fmt::format("/api/v1/prompts/id/{}/delete", id)).size(), 1u);
}

TEST_F(WorkspacePageTest, ARefusedPromptIsToldAndTheListStays) {
    // The extra braces make the value an array holding one object. Its command is the one tried
    // again below.
    server_->seed({{"prompts", {{{"command", "taken"}, {"name", "Mine"}, {"user_id", "u1"}}}}});
    ASSERT_TRUE(reload(app::ReloadKind::Prompts, [&] { return app_->prompts.size() == 1; }));
    open_tab("Prompts");
    ASSERT_TRUE(click_button("+ New Prompt"));
    auto fields = page_fields();
    type_into(fields[0], "Again");
    type_into(fields[1], "taken");
    ASSERT_TRUE(click_button("Save & Create"));
    ASSERT_TRUE(pump([&] { return !app_->toasts.empty(); }));
    // The toast carries the server's own reason among other words, so only that part is looked
    // for.
    EXPECT_NE(app_->toasts[0].text.find("Command already taken"), std::string::npos) << app_->toasts[0].text;
    EXPECT_EQ(app_->prompts.size(), 1u);
}

TEST_F(WorkspacePageTest, KnowledgeBasesAreCreatedFilledAndDeleted) {
    open_tab("Knowledge");
    EXPECT_TRUE(shows("No knowledge bases yet"));
    ASSERT_TRUE(click_button("+ New Knowledge"));
    EXPECT_TRUE(shows("Create a knowledge base"));
    ASSERT_TRUE(click_button("Create Knowledge"));  // no name yet: nothing happens
    EXPECT_TRUE(app_->workspace.knowledge_form);
    auto fields = page_fields();
    ASSERT_EQ(fields.size(), 2u);
    type_into(fields[0], "Manuals");
    type_into(fields[1], "Everything about the boat");
    ASSERT_TRUE(click_button("Create Knowledge"));
    EXPECT_FALSE(app_->workspace.knowledge_form);
    ASSERT_TRUE(pump([&] { return app_->knowledge.size() == 1; }));
    // Given by the server. Copied because the final check needs it after the list is empty.
    const std::string id = app_->knowledge[0].id;
    harness_->run();

    ASSERT_TRUE(click("Manuals"));
    // The open base is remembered by its id, not by its place in the list.
    EXPECT_EQ(app_->workspace.open_knowledge, id);
    EXPECT_TRUE(shows("Everything about the boat"));
    EXPECT_TRUE(shows("No files in this collection yet"));
    ASSERT_TRUE(pump([&] { return !requests("GET", fmt::format("/api/v1/knowledge/{}/files", id)).empty(); }));

    // Two files: one the server reads, one it cannot; the second is refused and told.
    test::TempDir files;
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before the upload reads them.
    std::ofstream(files.path() / "guide.md") << std::string(1536, 'x');
    std::ofstream(files.path() / "scan.bin") << "\x01\x02";
    // The server refuses this name whatever the file holds.
    server_->switches({{"unprocessable", json::array({"scan.bin"})}});
    // Has to be set before the click, which asks the dialog for its answer.
    dialogs_->answer_open({files.path() / "guide.md", files.path() / "scan.bin"});
    ASSERT_TRUE(click_button("+ Add Files"));
    ASSERT_TRUE(pump([&] { return !app_->toasts.empty(); }));
    EXPECT_EQ(app_->toasts[0].text,
              "scan.bin: The content provided is empty. Please ensure that there is text or data present before proceeding.");
    // Only guide.md gets as far as being added to the base; the refused file is never attached.
    EXPECT_EQ(requests("POST", fmt::format("/api/v1/knowledge/{}/file/add", id)).size(), 1u);

    // Opening it again lists the file the server took, with its size.
    ASSERT_TRUE(click_button("Back"));
    ASSERT_TRUE(click("Manuals"));
    ASSERT_TRUE(pump([&] { return app_->workspace.knowledge_files.size() == 1; }));
    harness_->run();
    EXPECT_TRUE(shows("guide.md"));
    // 1536 bytes are 1.5 KB, shown rounded up to 2.
    EXPECT_TRUE(shows("2 KB"));

    // With its padding the label matches exactly, which button() tries first, so a button named
    // plain "Delete" cannot be picked instead.
    ASSERT_TRUE(click_button("  Delete  "));
    // The base's own page closes on the click, before the server has answered.
    EXPECT_FALSE(app_->workspace.open_knowledge);
    ASSERT_TRUE(pump([&] { return app_->knowledge.empty(); }));
    EXPECT_EQ(requests("DELETE", fmt::format("/api/v1/knowledge/{}/delete", id)).size(), 1u);
}

TEST_F(WorkspacePageTest, FilesStillProcessedOnTheServerSaySo) {
    // The first file has three bytes of content and is still pending, the second has failed. The
    // base refers to both by id.
    server_->seed({{"files", {{{"id", "f1"}, {"user_id", "u1"}, {"filename", "big.pdf"}, {"content", "abc"}, {"status", "pending"}},
                              {{"id", "f2"}, {"user_id", "u1"}, {"filename", "bad.pdf"}, {"failed", true}}}},
                   {"knowledge", {{{"id", "k1"}, {"user_id", "u1"}, {"name", "Papers"}, {"file_ids", {"f1", "f2"}}}}}});
    ASSERT_TRUE(reload(app::ReloadKind::Knowledge, [&] { return app_->knowledge.size() == 1; }));
    open_tab("Knowledge");
    ASSERT_TRUE(click("Papers"));
    ASSERT_TRUE(pump([&] { return app_->workspace.knowledge_files.size() == 2; }));
    harness_->run();
    // The size, from the three bytes of "abc", stands beside the state while processing goes on.
    EXPECT_TRUE(shows("3 B \u00b7 Processing\u2026"));
    EXPECT_TRUE(shows("Failed: The content provided is empty."));
}

TEST_F(WorkspacePageTest, FilesOfABaseNoLongerOpenAreDropped) {
    server_->seed({{"files", {{{"id", "f1"}, {"user_id", "u1"}, {"filename", "a.md"}, {"content", "a"}}}},
                   {"knowledge", {{{"id", "k1"}, {"user_id", "u1"}, {"name", "A"}, {"file_ids", {"f1"}}},
                                  {{"id", "k2"}, {"user_id", "u1"}, {"name", "B"}}}}});
    // The first answer for A is held back until release_held(). It names a file neither base has,
    // so it would be noticed if it turned up under B.
    server_->fault({{"path", "/api/v1/knowledge/k1/files"}, {"held", true}, {"times", 1},
                    {"json", {{"items", {{{"filename", "late.md"}}}}, {"total", 1}}}});
    ASSERT_TRUE(reload(app::ReloadKind::Knowledge, [&] { return app_->knowledge.size() == 2; }));
    open_tab("Knowledge");
    ASSERT_TRUE(click("A"));
    ASSERT_TRUE(click_button("Back"));
    ASSERT_TRUE(click("B"));
    ASSERT_TRUE(pump([&] { return requests("GET", "/api/v1/knowledge/k2/files").size() == 1; }));
    // Makes sure A's answer is really waiting; releasing before it was held would not give the
    // late arrival this test is about.
    ASSERT_TRUE(pump([&] { return server_->held() == 1; }));
    server_->release_held();
    // Every answer has come, the late one for A among them, and is applied.
    ASSERT_TRUE(pump([&] { return app_->tasks_running() == 0; }));
    harness_->run_frames(3);
    EXPECT_EQ(app_->workspace.open_knowledge, "k2");
    // B has no files. Had A's answer been applied to the open base, late.md would stand here
    // instead of this text.
    EXPECT_TRUE(shows("No files in this collection yet"));
}

TEST_F(WorkspacePageTest, Pictures) {
    app_->models = {{.id = "llama3", .name = "Llama 3", .info = json{{"meta", {{"description", "Quick answers"}, {"hidden", true}}}}},
                    {.id = "writer", .name = "Writer"}};
    // One command is stored without a slash and one with it, so the pictures show both forms.
    app_->prompts = {{"p1", "summarize", "Summary", "Sum up"}, {"p2", "/translate", "Translate", "..."}};
    app_->knowledge = {{"k1", "Manuals", "Everything about the boat", 0}};
    for (bool dark : {true, false}) {
        // The theme is set in the settings and in the drawing context alike, so that both agree on
        // the frame being drawn.
        app_->config.theme = dark ? app::ThemeMode::Dark : app::ThemeMode::Light;
        harness_->ctx().set_visuals(dark ? gui::Visuals::dark() : gui::Visuals::light());
        for (auto [tab, name] : {std::pair{app::WorkspaceTab::Models, "models"}, std::pair{app::WorkspaceTab::Prompts, "prompts"},
                                 std::pair{app::WorkspaceTab::Knowledge, "knowledge"}}) {
            app_->view = app::View::Workspace;
            app_->workspace.tab = tab;
            harness_->run_frames(3);
            auto image = picture(fmt::format("workspace_{}_{}", name, dark ? "dark" : "light"));
            // The page is drawn on the palette's background, not left blank.
            auto px = image.at(image.width() - 20, image.height() - 20);
            // An exact match, which needs the spot 20 pixels in from the bottom right corner to
            // stay free of any content.
            EXPECT_EQ(px, palette_for(dark)[PageBackground]) << name;
        }
        app_->workspace.tab = app::WorkspaceTab::Prompts;
        // Command, name, content and id in this order; with an id the form edits an existing
        // prompt.
        app_->workspace.prompt_editor = app::PromptForm{"summarize", "Summary", "Sum up {{CLIPBOARD}}", "p1"};
        harness_->run_frames(3);
        picture(fmt::format("workspace_prompt_editor_{}", dark ? "dark" : "light"));
        // Left set, the editor would cover the prompt list in the next theme's picture.
        app_->workspace.prompt_editor.reset();
    }
}

}  // namespace
}  // namespace corvane::ui::workspace
