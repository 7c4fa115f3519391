// The workspace page: the models, knowledge bases, prompts and tools of the
// account, with the prompt editor and the knowledge-base form and detail.

#include "src/api/record_helpers.hpp"
#include "src/app/app.hpp"
#include "src/core/text.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/widgets/widgets.hpp"
#include "src/ui/workspace/list_rows.hpp"
#include "src/ui/workspace/workspace.hpp"

#include "gui/frame.hpp"
#include "gui/uri_image.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace corvane::ui::workspace {

namespace {

// Turns a clicked label's index back into a tab. `show` also casts the tab to an index for
// page_header, so this array, the label list in `show` and the enumerators' values must keep the
// same order.
constexpr std::array<app::WorkspaceTab, 4> TABS = {app::WorkspaceTab::Models, app::WorkspaceTab::Knowledge,
                                                   app::WorkspaceTab::Prompts, app::WorkspaceTab::Tools};

const gui::Color DANGER_FILL = gui::rgb(0xdc, 0x26, 0x26);

void form_label(gui::Ui& ui, const std::string& text) {
    ui.add(gui::Label(gui::RichText(text).size(13).color(palette(ui.ctx())[Muted])).wrap(false));
}

// [SECTION] Models and tools

void models_list(const std::vector<api::Model>& models, app::App& app, gui::Ui& ui) {
    if (models.empty()) return empty_state(ui, "No models found");
    // The click is only noted while the rows are drawn and acted on after the loop, so the
    // selection and the chat do not change halfway through the list.
    std::optional<std::string> chat_with;
    show_rows(ui, "workspace_models", models.size(), [&](size_t i) { return models[i].id; }, [&](gui::Ui& row, size_t i) {
        const api::Model& model = models[i];
        RowParts parts;
        parts.leading = [&](gui::Ui& lead) {
            // Asking for the picture is what fetches it; only rows on screen ask.
            const auto uri = lead.is_visible() ? app.model_image_url(model.id) : std::nullopt;
            // The tile also stands in while the picture decodes, and for one that cannot be read.
            if (uri && !uri->empty() && gui::load_uri_texture(lead.ctx(), *uri, {36, 36}, true).status == gui::ImageStatus::Ready) {
                lead.add(gui::UriImage(*uri).fit_to_exact_size({36, 36}).corner_radius(gui::CornerRadius::same(10)));
            } else {
                list_icon(lead, IconKind::Sparkles);
            }
        };
        parts.title = model_title(model);
        parts.subtitle = model_description(model).value_or("");
        parts.trailing = [&](gui::Ui& trail) {
            if (icons::icon_button(trail, IconKind::NewChat, "New chat with this model", std::nullopt, 32).clicked()) {
                chat_with = model.id;
            }
            if (model_hidden(model)) badge(trail, "hidden");
        };
        list_row(row, model.id, parts);
    });
    // The whole selection is replaced by the one model, and that happens before new_chat is
    // called.
    if (chat_with) {
        app.selected_models = {*chat_with};
        app.new_chat();
    }
}

void tools_list(const std::vector<api::Tool>& tools, gui::Ui& ui) {
    if (tools.empty()) return empty_state(ui, "No tools found");
    // These rows are for reading only: the response of list_row is dropped, so a click on a tool
    // does nothing here.
    show_rows(ui, "workspace_tools", tools.size(), [&](size_t i) { return tools[i].id; }, [&](gui::Ui& row, size_t i) {
        RowParts parts;
        parts.leading = [](gui::Ui& lead) { list_icon(lead, IconKind::Tools); };
        parts.title = tools[i].name;
        parts.subtitle = api::json_description(tools[i]);
        list_row(row, tools[i].id, parts);
    });
}

// [SECTION] Prompts

void prompts_list(const std::vector<api::Prompt>& prompts, app::App& app, gui::Ui& ui) {
    if (prompts.empty()) return empty_state(ui, "No prompts yet. Type / in the chat box to use saved prompts.");
    // A prompt without an id is keyed by its command. show_rows and list_row get the same key, so
    // both identify a row in the same way.
    auto key = [&](size_t i) { return prompts[i].id.value_or(prompts[i].command); };
    show_rows(ui, "workspace_prompts", prompts.size(), key, [&](gui::Ui& row, size_t i) {
        const api::Prompt& prompt = prompts[i];
        bool edit = false, remove = false;
        RowParts parts;
        parts.leading = [](gui::Ui& lead) { list_icon(lead, IconKind::Document); };
        parts.title = prompt.name;
        parts.subtitle = prompt_subtitle(prompt.command);
        parts.trailing = [&](gui::Ui& trail) {
            remove = icons::icon_button(trail, IconKind::Delete, "Delete", std::nullopt, 30).clicked();
            edit = icons::icon_button(trail, IconKind::Edit, "Edit", std::nullopt, 30).clicked();
        };
        // A click anywhere on the row means edit. Delete is tested first below, so a click on it
        // that also counts as a click on the row removes the prompt and does not open the editor.
        if (list_row(row, key(i), parts).clicked()) edit = true;
        if (remove) {
            app.delete_prompt(prompt);
        } else if (edit) {
            // The form is a copy, so typing leaves the listed prompt untouched until it is saved.
            // The id travels along because its presence is what later makes the save an update.
            app.workspace.prompt_editor = app::PromptForm{prompt.command, prompt.name, prompt.content, prompt.id};
        }
    });
}

// `form` must be the caller's own copy and not the App's: both buttons reset
// app.workspace.prompt_editor, which would destroy a form held there.
void prompt_editor_buttons(const app::PromptForm& form, app::App& app, gui::Ui& ui) {
    if (primary_button(ui, "Save & Create").clicked()) {
        // A command that is blank, or only slashes, keeps the editor open.
        if (auto command = prompt_command_to_save(form.command)) {
            // The fields are filled by position, and here the id comes first, whereas PromptForm
            // has it last. The command is the cleaned one: "/summarize" typed in the field is
            // saved as "summarize".
            api::Prompt prompt{form.id, *command, form.name, form.content};
            app.workspace.prompt_editor.reset();
            if (prompt.id) {
                app.update_prompt(std::move(prompt));
            } else {
                app.create_prompt(std::move(prompt));
            }
        }
    }
    // Cancel drops the form with everything typed in it; nothing is sent.
    if (secondary_button(ui, "Cancel").clicked()) app.workspace.prompt_editor.reset();
}

void prompt_editor(app::App& app, gui::Ui& ui) {
    // Requires app.workspace.prompt_editor to hold a form, which tab_body checks before calling.
    // The fields below edit that form in place, so the text survives from frame to frame.
    app::PromptForm& form = *app.workspace.prompt_editor;
    // Used only for its title here: there is no search box and no create button, so the result is
    // ignored.
    list_header(ui, form.id ? "Edit Prompt" : "Create a prompt", 0, nullptr, std::nullopt);
    form_label(ui, "Title");
    text_field(ui, form.name, "Prompt title", false, gui::Id::make("prompt_title_field"));
    ui.add_space(6);
    form_label(ui, "Command");
    text_field(ui, form.command, "e.g. summarize (used as /summarize)", false, gui::Id::make("prompt_command_field"));
    ui.add_space(6);
    form_label(ui, "Prompt Content");
    text_area(ui, form.content, "Write a summary in 50 words that summarizes {{CLIPBOARD}}.", 8);
    ui.add_space(10);
    // Copied after the fields are drawn, so the buttons see what was typed in this frame and still
    // have it once the editor's state is reset.
    const app::PromptForm copy = form;
    ui.horizontal([&](gui::Ui& row) { prompt_editor_buttons(copy, app, row); });
}

// [SECTION] Knowledge

void knowledge_list(const std::vector<api::Knowledge>& bases, app::App& app, gui::Ui& ui) {
    if (bases.empty()) return empty_state(ui, "No knowledge bases yet");
    // Remembered during the loop and opened after it, as with the models, so the page does not
    // change while its rows are being drawn.
    std::optional<std::string> open;
    show_rows(ui, "workspace_knowledge", bases.size(), [&](size_t i) { return bases[i].id; }, [&](gui::Ui& row, size_t i) {
        RowParts parts;
        parts.leading = [](gui::Ui& lead) { list_icon(lead, IconKind::Server); };
        parts.title = bases[i].name;
        parts.subtitle = bases[i].description;
        if (list_row(row, bases[i].id, parts).clicked()) open = bases[i].id;
    });
    if (open) app.open_knowledge(*open);
}

void knowledge_form_buttons(const app::KnowledgeForm& form, app::App& app, gui::Ui& ui) {
    // A blank name makes the click do nothing and the form stays open. The reset comes before
    // form.name is read, which works because `form` is the copy made by knowledge_form.
    if (primary_button(ui, "Create Knowledge").clicked() && !core::is_blank(form.name)) {
        app.workspace.knowledge_form.reset();
        app.create_knowledge(form.name, form.description);
    }
    if (secondary_button(ui, "Cancel").clicked()) app.workspace.knowledge_form.reset();
}

void knowledge_form(app::App& app, gui::Ui& ui) {
    // Needs an open form, which tab_body has checked. Name and description are edited in place in
    // the App.
    app::KnowledgeForm& form = *app.workspace.knowledge_form;
    list_header(ui, "Create a knowledge base", 0, nullptr, std::nullopt);
    form_label(ui, "What are you working on?");
    text_field(ui, form.name, "Name your knowledge base", false, gui::Id::make("knowledge_name_field"));
    ui.add_space(6);
    form_label(ui, "What are you trying to achieve?");
    text_area(ui, form.description, "Describe your knowledge base and objectives", 3);
    ui.add_space(10);
    const app::KnowledgeForm copy = form;
    ui.horizontal([&](gui::Ui& row) { knowledge_form_buttons(copy, app, row); });
}

// `base` is null when the open id is not in the list. The title is then left out, but Back, Delete
// and Add Files are still offered, since deleting needs only open_id.
void knowledge_detail_header(app::App& app, const api::Knowledge* base, const std::string& open_id, gui::Ui& ui) {
    ui.horizontal([&](gui::Ui& row) {
        if (icons::icon_button(row, IconKind::ChevronRight, "Back", std::nullopt, 30).clicked()) {
            // Only the state is cleared here. The rest of the detail is still drawn in this frame,
            // and tab_body goes back to the list on the next one.
            app.workspace.open_knowledge.reset();
        }
        if (base) row.add(gui::Label(gui::RichText(base->name).size(18).color(row.visuals().text_color())).wrap(false));
        // Laid out from the right, so Delete, which is added first, takes the outer edge and Add
        // Files sits to its left.
        row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
            if (styled_button(right, fmt::format("  {}  ", "Delete"), DANGER_FILL, gui::Color::WHITE).clicked()) {
                app.delete_knowledge(open_id);
            }
            if (primary_button(right, "+ Add Files").clicked()) app.add_knowledge_files();
        });
    });
}

void knowledge_files(const std::vector<json::Value>& files, gui::Ui& ui) {
    if (files.empty()) return empty_state(ui, "No files in this collection yet");
    // Files are keyed by position, for example "kbfile0" for the first, so a row's identity
    // belongs to its place in the list and not to the file. The key given to list_row below must
    // be built the same way.
    show_rows(ui, "workspace_knowledge_files", files.size(), [](size_t i) { return fmt::format("kbfile{}", i); },
              [&](gui::Ui& row, size_t i) {
        RowParts parts;
        parts.leading = [](gui::Ui& lead) { list_icon(lead, IconKind::Document); };
        parts.title = file_display_name(files[i]);
        const auto size = file_size(files[i]);
        const auto status = file_status_text(files[i]);
        // Size and status are each optional. With "2 KB" and "Processing…" the subtitle is "2 KB ·
        // Processing…"; with one of them it is that one alone, and with neither it is empty, which
        // leaves the subtitle out.
        if (size && status) {
            parts.subtitle = fmt::format("{} \u00b7 {}", size_text(*size), *status);
        } else if (size) {
            parts.subtitle = size_text(*size);
        } else {
            parts.subtitle = status.value_or("");
        }
        list_row(row, fmt::format("kbfile{}", i), parts);
    });
}

void knowledge_detail(app::App& app, gui::Ui& ui) {
    // The id and the matching record are copied because the header's buttons act on the App: Back
    // resets the very optional this id comes from, while the code below goes on using both.
    const std::string open_id = *app.workspace.open_knowledge;
    std::optional<api::Knowledge> base;
    for (const auto& k : app.knowledge) {
        if (k.id == open_id) {
            base = k;
            break;
        }
    }
    knowledge_detail_header(app, base ? &*base : nullptr, open_id, ui);
    if (base && !base->description.empty()) {
        ui.add(gui::Label(gui::RichText(base->description).size(13.5f).color(palette(ui.ctx())[Muted])).wrap(true));
    }
    ui.add_space(10);
    const std::vector<json::Value> files = app.workspace.knowledge_files;
    knowledge_files(files, ui);
}

}  // namespace

void show(app::App& app, gui::Ui& ui) {
    // The tab is unset until the page is first shown. It has to be filled in here because the
    // lines below dereference it.
    if (!app.workspace.tab) app.workspace.tab = app::WorkspaceTab::Models;
    const std::vector<std::string> labels = {"Models", "Knowledge", "Prompts", "Tools"};
    if (auto clicked = page_header(app, ui, labels, static_cast<size_t>(*app.workspace.tab))) {
        app.workspace.tab = TABS[*clicked];
        // All four tabs filter by this one query, so it is cleared on a tab click; otherwise text
        // typed for models would also filter the prompts.
        app.workspace.query.clear();
    }
    gui::Frame::none().set_inner_margin(gui::Margin{24, 24, 4, 12}).show(ui, [&](gui::Ui& body) {
        body.set_min_size(body.available_size());
        tab_body(*app.workspace.tab, app, body);
    });
}

void tab_body(app::WorkspaceTab tab, app::App& app, gui::Ui& ui) {
    // A reference, so the search box in list_header edits the App's query directly. Each list is
    // filtered before its header is drawn, because the header shows the count, so newly typed text
    // takes effect on the next frame.
    std::string& query = app.workspace.query;
    switch (tab) {
    case app::WorkspaceTab::Models: {
        const auto shown = collect_workspace_rows(app.models, query);
        list_header(ui, "Models", shown.size(), &query, std::nullopt);
        return models_list(shown, app, ui);
    }
    case app::WorkspaceTab::Tools: {
        const auto shown = collect_workspace_rows(app.tools, query);
        list_header(ui, "Tools", shown.size(), &query, std::nullopt);
        return tools_list(shown, ui);
    }
    case app::WorkspaceTab::Prompts: {
        // An open editor takes the place of the whole list, search box included.
        if (app.workspace.prompt_editor) return prompt_editor(app, ui);
        const auto shown = collect_workspace_rows(app.prompts, query);
        if (list_header(ui, "Prompts", shown.size(), &query, std::string("New Prompt"))) {
            // An empty form has no id, so saving it creates a prompt. The list is still drawn in
            // this frame and the editor appears on the next.
            app.workspace.prompt_editor = app::PromptForm{};
        }
        return prompts_list(shown, app, ui);
    }
    case app::WorkspaceTab::Knowledge: {
        // An open base wins over an open form, and the list is drawn only when there is neither.
        if (app.workspace.open_knowledge) return knowledge_detail(app, ui);
        if (app.workspace.knowledge_form) return knowledge_form(app, ui);
        const auto shown = collect_workspace_rows(app.knowledge, query);
        if (list_header(ui, "Knowledge", shown.size(), &query, std::string("New Knowledge"))) {
            app.workspace.knowledge_form = app::KnowledgeForm{};
        }
        return knowledge_list(shown, app, ui);
    }
    }
}

}  // namespace corvane::ui::workspace
