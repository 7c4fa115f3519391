/*
 * Pins down the message type that crosses from background work into the app's inbox. Compile-time
 * checks fix the number and order of the alternatives in the inbox variant, and part of the order
 * in the agent event variant nested inside one of them. Run-time tests then fix the numeric values
 * of the reload kinds and send messages through a channel, one of them carrying a move-only answer
 * sender. A reordering therefore stops the build, while a lost or damaged payload fails a test.
 */
#include "src/app/message.hpp"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

template <size_t I, class T>
constexpr bool at = std::is_same_v<std::variant_alternative_t<I, AppMessage::Kind>, T>;

// The variant order is part of the inbox's contract.
static_assert(std::variant_size_v<AppMessage::Kind> == 51);
// Each of the 51 positions is named, so an alternative inserted in the middle shifts those after
// it and breaks the build. One added at the end needs the count above raised to 52 and an entry
// for index 51.
static_assert(at<0, AppMessage::SignedIn> && at<1, AppMessage::SignInFailed> && at<2, AppMessage::SessionExpired> &&
              at<3, AppMessage::ServerConfig> && at<4, AppMessage::UserSettings> && at<5, AppMessage::Models> &&
              at<6, AppMessage::Prompts> && at<7, AppMessage::Tools> && at<8, AppMessage::KnowledgeBases> &&
              at<9, AppMessage::Folders> && at<10, AppMessage::ChatPage> && at<11, AppMessage::PinnedChats> &&
              at<12, AppMessage::FolderChats> && at<13, AppMessage::SearchResults> &&
              at<14, AppMessage::ArchivedChats> && at<15, AppMessage::ChatOpened> && at<16, AppMessage::ChatCreated> &&
              at<17, AppMessage::Ack> && at<18, AppMessage::UpdateChecked> && at<19, AppMessage::UpdateInstalled> &&
              at<20, AppMessage::AttachmentUploaded> && at<21, AppMessage::AttachmentFailed> &&
              at<22, AppMessage::ImageFetched> && at<23, AppMessage::ImageFetchFailed> &&
              at<24, AppMessage::Memories> && at<25, AppMessage::Notes> && at<26, AppMessage::NoteOpened> &&
              at<27, AppMessage::Users> && at<28, AppMessage::KnowledgeFiles> && at<29, AppMessage::ApiKey> &&
              at<30, AppMessage::FeedbackSaved> && at<31, AppMessage::Done> && at<32, AppMessage::Toast> &&
              at<33, AppMessage::ShareLink> && at<34, AppMessage::ChatForked> && at<35, AppMessage::SpeechFinished> &&
              at<36, AppMessage::Transcribed> && at<37, AppMessage::FilePicked> && at<38, AppMessage::ChatTags> &&
              at<39, AppMessage::Socket> && at<40, AppMessage::ChatSendFailed> && at<41, AppMessage::ChatStatus> &&
              at<42, AppMessage::ChatRefreshed> && at<43, AppMessage::AnswerResolved> &&
              at<44, AppMessage::ChatOpenFailed> && at<45, AppMessage::Agent> && at<46, AppMessage::FolderPicked> &&
              at<47, AppMessage::Compacted> && at<48, AppMessage::SessionChecked> &&
              at<49, AppMessage::CompletionAccepted> && at<50, AppMessage::ListFailed>);

template <size_t I, class T>
constexpr bool agent_at = std::is_same_v<std::variant_alternative_t<I, agent::AgentEvent::Kind>, T>;
static_assert(std::variant_size_v<agent::AgentEvent::Kind> == 15);
// Only seven of the 15 positions are pinned here; together with the count they catch an insertion
// or a removal, since index 14 must still be CommandOutput.
static_assert(agent_at<0, agent::AgentEvent::AssistantStarted> && agent_at<5, agent::AgentEvent::ReplyDone> &&
              agent_at<6, agent::AgentEvent::ApprovalNeeded> && agent_at<9, agent::AgentEvent::ToolFinished> &&
              agent_at<11, agent::AgentEvent::Reconnecting> && agent_at<13, agent::AgentEvent::Finished> &&
              agent_at<14, agent::AgentEvent::CommandOutput>);

TEST(AppMessage, ReloadKindValues) {
    // The place in this array is the expected value: Chats is 0, Folders 1, and so on up to
    // Archived at 7.
    const ReloadKind kinds[] = {ReloadKind::Chats,    ReloadKind::Folders, ReloadKind::Prompts, ReloadKind::Knowledge,
                                ReloadKind::Memories, ReloadKind::Notes,   ReloadKind::Users,   ReloadKind::Archived};
    for (size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(static_cast<size_t>(kinds[i]), i);
    static_assert(sizeof(ReloadKind) == 1);
}

TEST(AppMessage, CrossesAChannelWithItsMoveOnlyPayload) {
    auto [sender, receiver] = rt::unbounded_channel<AppMessage>();
    // The sending half can only be moved, which makes the whole message move-only; the receiving
    // half stays in this scope so that the answer has somewhere to go.
    auto [answer, answer_receiver] = rt::oneshot<agent::ApprovalAnswer>();
    sender.send(AppMessage::Toast{"Settings saved", ToastKind::Success});
    sender.send(AppMessage::Agent{"s1", agent::AgentEvent::ApprovalNeeded{"call-1", std::nullopt, std::move(answer)}});
    sender.send(AppMessage::Done{ReloadKind::Notes});

    // Draining ends at the first empty read, which is enough because all three messages were sent
    // before.
    std::vector<AppMessage> drained;
    while (auto message = receiver.try_receive()) drained.push_back(std::move(*message));
    ASSERT_EQ(drained.size(), 3u);
    ASSERT_TRUE(drained[0].is<AppMessage::Toast>());
    EXPECT_EQ(drained[0].get<AppMessage::Toast>()->text, "Settings saved");
    auto* agent = drained[1].get<AppMessage::Agent>();
    ASSERT_NE(agent, nullptr);
    auto* approval = agent->event.get<agent::AgentEvent::ApprovalNeeded>();
    ASSERT_NE(approval, nullptr);
    // Sending uses up the sender, hence the move; success shows that it still reaches its receiver
    // after two moves through the channel.
    EXPECT_TRUE(std::move(approval->answer).send(agent::ApprovalAnswer::AllowAll));
    EXPECT_EQ(drained[2].get<AppMessage::Done>()->reload, ReloadKind::Notes);
}

}  // namespace
}  // namespace corvane::app
