// The server request dialogs: the three kinds, their answers, the time limit
// and the countdown, and a dialog that only an answer ends.

#include "src/ui/modals/request_dialogs.hpp"

#include "tests/ui/modals/support/dialog_fixture.hpp"

#include "gui/modal.hpp"

#include <fmt/format.h>

namespace corvane::ui::modals {
namespace {

using json = nlohmann::json;

// Builds a request by hand, with no server call behind it, so that the payload is the one thing
// that differs between the timeout cases.
app::ServerRequest with_data(json data) {
    app::ServerRequest request;
    request.request_type = "request:user_input";
    request.data = std::move(data);
    return request;
}

TEST(RequestTimeout, ReadsTimeoutMsOfEveryType) {
    const std::optional<double> none;
    // Three outcomes are told apart. A limit that is not given (data that is no object, no key, or
    // null) falls back to 120 seconds. A positive number, or a string that is one from start to
    // end, is read as milliseconds: "2.5e3" is 2500 ms, so 2.5 seconds. Any other value listed
    // here means no limit at all, not the default: zero, negatives, booleans, containers, and
    // strings such as " 90" with its leading space.
    const std::vector<std::pair<json, std::optional<double>>> cases = {
        {json::array(), 120.0},
        {json("text"), 120.0},
        {json::object(), 120.0},
        {{{"timeout_ms", nullptr}}, 120.0},
        {{{"timeout_ms", 90000}}, 90.0},
        {{{"timeout_ms", 1500.5}}, 1.5005},
        {{{"timeout_ms", "90000"}}, 90.0},
        {{{"timeout_ms", "2.5e3"}}, 2.5},
        {{{"timeout_ms", 0}}, none},
        {{{"timeout_ms", -5}}, none},
        {{{"timeout_ms", "-5"}}, none},
        {{{"timeout_ms", "abc"}}, none},
        {{{"timeout_ms", ""}}, none},
        {{{"timeout_ms", " 90"}}, none},
        {{{"timeout_ms", false}}, none},
        {{{"timeout_ms", true}}, none},
        {{{"timeout_ms", json::array()}}, none},
        {{{"timeout_ms", json::object()}}, none},
    };
    for (const auto& [data, expected] : cases) {
        std::optional<double> limit = app::request_timeout(with_data(data));
        // This stops the test on a mismatch, so the dereference of `expected` below is reached
        // only when both sides hold a value. The dumped payload names the failing case.
        ASSERT_EQ(limit.has_value(), expected.has_value()) << data.dump();
        if (limit) {
            EXPECT_DOUBLE_EQ(*limit, *expected) << data.dump();
        }
    }
}

// The arguments of `seconds_left` are the limit, the start and the current time, all in seconds.
// From 10 to 10.4 a limit of 120 has 119.6 seconds left, and the fraction is dropped: 1:59. At 75
// a limit of 60 is overrun by 15 and stays at 0:00. Minutes do not roll over into hours: 3725 is
// 62 * 60 + 5, so 62:05.
TEST(RequestTimeout, CountdownShowsMinutesAndNeverGoesBelowZero) {
    EXPECT_EQ(countdown_text(seconds_left(125, 0, 0)), "2:05");
    EXPECT_EQ(countdown_text(seconds_left(120, 10, 10.4)), "1:59");
    EXPECT_EQ(countdown_text(seconds_left(90, 0, 0)), "1:30");
    EXPECT_EQ(countdown_text(seconds_left(60, 0, 75)), "0:00");
    EXPECT_EQ(countdown_text(3725), "62:05");
}

TEST(QuestionAnswers, OtherTextIsTrimmedAndBlanksRemoveTheAnswer) {
    std::map<std::string, json> answers;
    apply_other_text(answers, "q", "  t ");
    EXPECT_EQ(answers.at("q"), (json{{"text", "t"}, {"type", "other"}}));
    apply_other_text(answers, "q", " \t ");
    EXPECT_FALSE(answers.contains("q"));
    // The dump compares exact text: the JSON library keeps object keys in alphabetical order, and
    // an empty description is sent as an empty string, not left out.
    EXPECT_EQ(option_answer(1, "B", "").dump(), R"({"description":"","label":"B","option_index":1,"type":"option"})");

    const json questions = {{{"id", "a"}}, {{"id", 7}}};
    // The second question has a number as its id, so the list stays incomplete although "a" is
    // answered. The next check adds an answer under the empty key, to show that a bad id is not
    // looked up as an empty string.
    EXPECT_FALSE(questions_complete(questions, {{"a", json(1)}}));
    EXPECT_FALSE(questions_complete(questions, {{"a", json(1)}, {"", json(1)}}));  // a bad id never counts
    // `json::array` spells out the list, because plain braces around a single object can be taken
    // for the object itself.
    EXPECT_TRUE(questions_complete(json::array({{{"id", "a"}}}), {{"a", json(1)}}));
    // With nothing to ask nothing is open, so an empty list and a null both count as complete. The
    // dialog without questions relies on this to enable Submit.
    EXPECT_TRUE(questions_complete(json::array(), {}));
    EXPECT_TRUE(questions_complete(nullptr, {}));
}

// Finds the dialog's widgets as they are painted: button labels carry two spaces on each side.
// Matching the padded label and the role keeps the "Confirm" button apart from the default title
// "Confirm".
class RequestDialogTest : public test::DialogTest {
protected:
    static std::string padded(std::string_view label) { return fmt::format("  {}  ", label); }
    std::optional<gui::WidgetInfo> button(std::string_view label) const {
        return harness_->find(padded(label), gui::WidgetRole::Button);
    }
    bool press(std::string_view label) { return harness_->click(padded(label), gui::WidgetRole::Button); }
    // The dialog's own fields (the chat's composer lies beneath).
    std::vector<gui::WidgetInfo> fields() const {
        std::vector<gui::WidgetInfo> out;
        const gui::LayerId layer = gui::Modal(request_window_id()).layer();
        for (const auto& w : harness_->find_by_role(gui::WidgetRole::TextEdit)) {
            if (w.layer == layer) out.push_back(w);
        }
        return out;
    }
};

TEST_F(RequestDialogTest, ConfirmationWithoutKeysAnswersTrueOrFalse) {
    server_calls("confirmation", json::object());
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Confirm"));
    ASSERT_TRUE(press("Confirm"));
    EXPECT_FALSE(app_->server_request);
    // Each of these comparisons expects only the answers given since the one before, so an answer
    // sent twice would fail here or at the next comparison.
    EXPECT_EQ(answers(), std::vector<json>{true});

    server_calls("confirmation", {{"title", "Delete files?"}, {"message", "All of them"}});
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Delete files?"));
    EXPECT_TRUE(harness_->shows_text("All of them"));
    ASSERT_TRUE(press("Cancel"));
    EXPECT_EQ(answers(), std::vector<json>{false});
}

TEST_F(RequestDialogTest, EscapeAndBackdropLeaveItOpenAboveAnotherDialog) {
    app_->modal = app::Modal::Shortcuts{};
    server_calls("confirmation", {{"title", "Go on?"}});
    harness_->run_frames(2);
    // Both ways of dismissing a dialog are tried with two dialogs open, so a key or click that
    // slipped through the request would close the shortcuts beneath.
    key(gui::Key::Escape);
    click_backdrop();
    harness_->run();
    EXPECT_TRUE(app_->server_request);
    EXPECT_TRUE(app_->modal.is<app::Modal::Shortcuts>());  // the dialog beneath takes nothing either
    EXPECT_TRUE(harness_->shows_text("Go on?"));
    EXPECT_TRUE(answers().empty());
    ASSERT_TRUE(press("Confirm"));  // on top: it takes the click
    EXPECT_EQ(answers(), std::vector<json>{true});
}

TEST_F(RequestDialogTest, InputAnswersTheTextEvenWhenEmpty) {
    server_calls("input", json::object());
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Input required"));
    ASSERT_TRUE(press("Submit"));
    // An empty text is still a submitted answer and goes out as "", which the server can tell from
    // the false that Cancel sends.
    EXPECT_EQ(answers(), std::vector<json>{""});

    server_calls("input", {{"title", "Name?"}, {"message", "Your name"}, {"placeholder", "Ann"}});
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Ann"));  // the hint
    harness_->type_text("Bob");                // the field has the focus
    EXPECT_EQ(app_->server_request->value, "Bob");
    harness_->press_key(gui::Key::Enter);
    EXPECT_EQ(answers(), std::vector<json>{"Bob"});

    // A kind the dialog does not know is asked as a line of text.
    app_->server_request = app::ServerRequest{.request_type = "some:new:kind", .data = json::object(), .ack_id = 99};
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Input required"));
    harness_->type_text("x");
    ASSERT_TRUE(press("Cancel"));
    // Cancel answers false and drops the text already typed, also for an unknown kind.
    EXPECT_EQ(answers(), std::vector<json>{false});
}

TEST_F(RequestDialogTest, QuestionsNeedAnAnswerEachBeforeSubmit) {
    // The outer `allow_other` is the default for all questions and a question's own value
    // overrides it: "color" inherits false and offers only its options, while "size" gets a text
    // field. The null limit gives the default 120 seconds, shown as 2:00.
    server_calls("request:user_input",
                 {{"questions",
                   {{{"id", "color"},
                     {"header", "Colour"},
                     {"question", "Which one?"},
                     {"options", {{{"label", "A"}, {"description", "first"}}, {{"label", "B"}}}}},
                    {{"id", "size"}, {"question", "How big?"}, {"allow_other", true}}}},
                  {"allow_other", false},
                  {"timeout_ms", nullptr}});
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("The model has a question"));
    EXPECT_TRUE(harness_->shows_text("COLOUR"));
    EXPECT_TRUE(harness_->shows_text("2:00"));
    // The countdown has to move without any input, so the dialog must ask for its next frame
    // within half a second.
    EXPECT_LE(harness_->last_output().repaint_delay, 0.5);
    ASSERT_EQ(fields().size(), 1u);  // only the second question takes its own answer
    ASSERT_TRUE(button("Submit"));
    EXPECT_FALSE(button("Submit")->enabled);

    ASSERT_TRUE(harness_->click("B"));
    // Option indexes count from zero, so B, the second option, is 1. Its missing description
    // becomes an empty string.
    EXPECT_EQ(app_->server_request->answers.at("color").dump(),
              R"({"description":"","label":"B","option_index":1,"type":"option"})");
    EXPECT_FALSE(button("Submit")->enabled);

    harness_->click_at(fields().front().rect.center());
    harness_->type_text("  t ");
    EXPECT_EQ(app_->server_request->answers.at("size"), (json{{"text", "t"}, {"type", "other"}}));
    // One more frame paints Submit with the new answer taken into account before its state is
    // read.
    harness_->run();
    ASSERT_TRUE(button("Submit")->enabled);
    ASSERT_TRUE(press("Submit"));
    const auto sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dump(),
              R"({"answers":{"color":{"description":"","label":"B","option_index":1,"type":"option"},)"
              R"("size":{"text":"t","type":"other"}},"status":"answered"})");
}

TEST_F(RequestDialogTest, ChoosingAnOptionEmptiesTheOtherFieldAndBlanksRemoveTheAnswer) {
    // Here `allow_other` is not given at all, and the question still gets a text field beside its
    // option. The limit comes as a string, "90000", and counts down from 1:30.
    server_calls("request:user_input",
                 {{"questions", {{{"id", "q"}, {"question", "Pick"}, {"options", {{{"label", "Yes"}}}}}}},
                  {"timeout_ms", "90000"}});
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("1:30"));
    harness_->click_at(fields().front().rect.center());
    harness_->type_text("mine");
    EXPECT_EQ(app_->server_request->answers.at("q")["text"], "mine");
    ASSERT_TRUE(harness_->click("Yes"));
    EXPECT_EQ(app_->server_request->answers.at("q")["type"], "option");
    EXPECT_EQ(app_->server_request->texts["q"], "");  // the field shows empty again
    harness_->run();
    harness_->click_at(fields().front().rect.center());
    harness_->type_text("   ");
    // The blanks remove the chosen option too: a question holds one answer, whether it came from
    // an option or from the field.
    EXPECT_FALSE(app_->server_request->answers.contains("q"));
    ASSERT_TRUE(press("Skip"));
    EXPECT_EQ(answers().at(0).dump(), R"({"answers":{},"status":"cancelled"})");
}

TEST_F(RequestDialogTest, AQuestionEndsUnansweredWhenItsTimeIsUp) {
    // The clock is set before the request arrives, so its 5000 ms run from 100 to 105. At 104.5
    // half a second is left: the countdown already reads 0:00, but the dialog is still open. At
    // 105.5 it ends by itself with the same answer as Skip.
    gui_->set_now(100);
    server_calls("request:user_input", {{"questions", {{{"id", "q"}, {"question", "Now?"}}}}, {"timeout_ms", 5000}});
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("0:05"));
    gui_->set_now(104.5);
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("0:00"));
    EXPECT_TRUE(app_->server_request);
    gui_->set_now(105.5);
    harness_->run_frames(2);
    EXPECT_FALSE(app_->server_request);
    EXPECT_FALSE(harness_->shows_text("Now?"));
    EXPECT_EQ(answers().at(0).dump(), R"({"answers":{},"status":"cancelled"})");
}

TEST_F(RequestDialogTest, MissingOrBrokenFieldsStillGiveAnAnswerableDialog) {
    // No questions: Submit answers at once.
    server_calls("request:user_input", {{"timeout_ms", 0}});
    harness_->run_frames(2);
    // A countdown always contains a colon and no other text on the screen does here, so this one
    // search shows that a limit of 0 paints none.
    EXPECT_FALSE(harness_->shows_text(":"));  // no countdown
    ASSERT_TRUE(button("Submit") && button("Submit")->enabled);
    ASSERT_TRUE(press("Submit"));
    EXPECT_EQ(answers().at(0).dump(), R"({"answers":{},"status":"answered"})");

    // Questions of the wrong shapes: one without an id can never complete, so only Skip ends it.
    server_calls("request:user_input",
                 {{"questions", {"not an object", {{"question", 5}, {"options", "none"}}, {{"id", "ok"}}}},
                  {"timeout_ms", false}});
    harness_->run_frames(2);
    ASSERT_TRUE(button("Submit"));
    EXPECT_FALSE(button("Submit")->enabled);
    // Every field on offer is filled, so what keeps Submit disabled is the broken questions and
    // not a missing text. The limit of false means no limit, so time does not end this dialog
    // either.
    for (const auto& field : fields()) {
        harness_->click_at(field.rect.center());
        harness_->type_text("x");
    }
    EXPECT_FALSE(button("Submit")->enabled);
    ASSERT_TRUE(press("Skip"));
    EXPECT_EQ(answers().at(0)["status"], "cancelled");

    // Data that is not an object at all.
    server_calls("confirmation", "nonsense");
    // A payload that is a plain string is treated like an empty object, so the default title
    // appears.
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Confirm"));
    ASSERT_TRUE(press("Cancel"));
    EXPECT_EQ(answers(), std::vector<json>{false});
}

TEST_F(RequestDialogTest, AHugeMessageScrollsAndTheButtonsStayOnTheScreen) {
    // Both parts are far larger than the screen: a title of 10,000 characters without a break and
    // a message of 2000 lines. The button's top and bottom edges must still lie within the
    // screen's height, and the click must reach it.
    std::string title(10'000, 'T');
    std::string message;
    for (int i = 0; i < 2000; ++i) message += "line of the tool's arguments\n";
    server_calls("confirmation", {{"title", title}, {"message", message}});
    harness_->run_frames(2);
    auto confirm = button("Confirm");
    ASSERT_TRUE(confirm);
    EXPECT_LT(confirm->rect.max.y, screen_.y);
    EXPECT_GT(confirm->rect.min.y, 0);
    ASSERT_TRUE(press("Confirm"));
    EXPECT_EQ(answers(), std::vector<json>{true});
}

}  // namespace
}  // namespace corvane::ui::modals
