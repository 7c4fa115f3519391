/*
 * Checks the bookkeeping that turns texture calls into batches of updates and frees. A registry
 * hands out ids, counts references and queues changes; take_changes hands the queue over and
 * leaves it empty, so a test drains it first where an earlier step would blur the counts. The
 * later cases merge two such batches with append, and let handles do the retaining and releasing
 * through one shared registry.
 */
#include "kestrine/src/texture_registry.hpp"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

std::shared_ptr<const PixelImage> image(size_t w, size_t h) {
    return std::make_shared<PixelImage>(PixelImage::filled({w, h}, Color::WHITE));
}

// The position is what makes an update partial: the image lands at x, y of the existing texture,
// while std::nullopt in its place means a whole new image.
TextureUpdate partial(size_t x, size_t y, std::shared_ptr<const PixelImage> img) {
    return {std::array<size_t, 2>{x, y}, std::move(img), {}};
}

TEST(TextureRegistry, IssuesManagedIdsInOrder) {
    TextureRegistry registry;
    EXPECT_EQ(registry.allocate("atlas", image(4, 4), {}), TextureId::managed(0));
    EXPECT_EQ(registry.allocate("icon", image(2, 2), TextureOptions::nearest()), TextureId::managed(1));
    auto meta = registry.meta(TextureId::managed(1));
    ASSERT_TRUE(meta);
    EXPECT_EQ(*meta, (TextureMeta{"icon", {2, 2}, 4, 1, TextureOptions::nearest()}));

    auto changes = registry.take_changes();
    ASSERT_EQ(changes.updates.size(), 2u);
    EXPECT_TRUE(changes.updates.at(TextureId::managed(1)).front().is_whole());
    EXPECT_TRUE(registry.take_changes().is_empty());
}

TEST(TextureRegistry, LastReleaseFreesButKeepsQueuedUpdates) {
    TextureRegistry registry;
    TextureId id = registry.allocate("a", image(1, 1), {});
    // The count is 1 from allocate, 2 here, 1 after the first release and 0 after the second,
    // which frees the id.
    registry.retain(id);
    registry.release(id);
    EXPECT_TRUE(registry.meta(id));
    registry.release(id);
    EXPECT_FALSE(registry.meta(id));

    auto changes = registry.take_changes();
    EXPECT_EQ(changes.frees, (std::unordered_set<TextureId>{id}));
    // The whole image queued by allocate stays beside the free, so one batch can carry both for
    // the same id.
    EXPECT_EQ(changes.updates.at(id).size(), 1u);

    // A freed id is gone for good: later calls change nothing.
    registry.update(id, {std::nullopt, image(3, 3), {}});
    registry.retain(id);
    registry.release(id);
    EXPECT_TRUE(registry.take_changes().is_empty());
}

TEST(TextureRegistry, PartialUpdatesQueueInOrderAndAWholeOneReplacesThem) {
    TextureRegistry registry;
    TextureId id = registry.allocate("a", image(8, 8), {});
    // Drains the whole image queued by allocate; left in, it would make the count below 3 instead
    // of 2.
    registry.take_changes();

    auto first = image(1, 1);
    auto second = image(2, 2);
    registry.update(id, partial(0, 0, first));
    registry.update(id, partial(4, 4, second));
    EXPECT_EQ(registry.meta(id)->size, (ImageSize{8, 8}));  // partial updates never resize
    auto changes = registry.take_changes();
    ASSERT_EQ(changes.updates.at(id).size(), 2u);
    EXPECT_EQ(changes.updates.at(id)[0].image, first);
    EXPECT_EQ(changes.updates.at(id)[1].image, second);

    auto whole = image(16, 4);
    registry.update(id, partial(0, 0, first));
    registry.update(id, {std::nullopt, whole, {}});
    changes = registry.take_changes();
    ASSERT_EQ(changes.updates.at(id).size(), 1u);
    EXPECT_EQ(changes.updates.at(id)[0].image, whole);
    EXPECT_EQ(registry.meta(id)->size, (ImageSize{16, 4}));
}

TEST(TextureRegistry, UpdateOfUnknownIdIsDropped) {
    TextureRegistry registry;
    registry.update(TextureId::managed(5), {std::nullopt, image(1, 1), {}});
    registry.update(TextureId::user(0), {std::nullopt, image(1, 1), {}});
    EXPECT_TRUE(registry.take_changes().is_empty());
}

TEST(TextureChanges, AppendAppliesFreesThenUpdatesThenRecordsFrees) {
    TextureId freed = TextureId::managed(1);
    TextureId kept = TextureId::managed(2);
    auto old_image = image(1, 1);
    auto newer_image = image(2, 2);
    auto tail = image(3, 3);

    TextureChanges older;
    older.set(freed, {std::nullopt, old_image, {}});
    older.set(kept, {std::nullopt, old_image, {}});

    TextureChanges newer;
    newer.frees.insert(freed);
    newer.set(freed, partial(1, 1, newer_image));
    newer.set(kept, partial(0, 0, tail));

    // The old queue of freed has to go before newer's updates are added; in the other order
    // newer_image would be lost along with old_image. kept has no free, so its partial update goes
    // behind the whole image already queued.
    older.append(std::move(newer));
    ASSERT_EQ(older.updates.at(freed).size(), 1u);
    EXPECT_EQ(older.updates.at(freed)[0].image, newer_image);
    ASSERT_EQ(older.updates.at(kept).size(), 2u);
    EXPECT_EQ(older.updates.at(kept)[0].image, old_image);
    EXPECT_EQ(older.updates.at(kept)[1].image, tail);
    EXPECT_EQ(older.frees, (std::unordered_set<TextureId>{freed}));
}

TEST(TextureHandle, CopiesRetainAndDropsRelease) {
    auto shared = std::make_shared<SharedTextureRegistry>();
    TextureId id = shared->registry.allocate("img", image(1, 1), {});
    {
        // The handle takes over the count of 1 that allocate gave, without a retain of its own;
        // the copy below makes it 2.
        TextureHandle handle(shared, id);
        {
            TextureHandle copy = handle;
            EXPECT_EQ(shared->registry.meta(id)->retain_count, 2u);
        }
        EXPECT_EQ(shared->registry.meta(id)->retain_count, 1u);
        // A move hands the reference on, so the count stays 1 and reaches 0 when the block ends.
        TextureHandle moved = std::move(handle);
        EXPECT_EQ(shared->registry.meta(id)->retain_count, 1u);
    }
    EXPECT_FALSE(shared->registry.meta(id));
    EXPECT_TRUE(shared->registry.take_changes().frees.contains(id));
}

}  // namespace
}  // namespace kestrine
