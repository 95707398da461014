/*
 * Checks the platform layer's mutex, thread priority, identities, clocks and memory. Where another
 * thread is needed, it is joined before its result is read, so the plain local variables it writes
 * need no lock.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace kolvane::platform {
namespace {

TEST(Process, MutexIsRecursiveAndKeepsOthersOut) {
    RecursiveMutex mutex;
    std::unique_lock outer(mutex);
    {
        std::unique_lock inner(mutex);
        // Starts as true, so the check passes only if the thread really ran and was refused.
        bool taken = true;
        std::thread([&] { taken = mutex.try_lock(); }).join();
        EXPECT_FALSE(taken);
    }
    // Leaving the block gave back one level only. The outer lock still holds the mutex, and this
    // thread can take a further level.
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
    outer.unlock();
    bool taken = false;
    std::thread([&] {
        taken = mutex.try_lock();
        if (taken) {
            mutex.unlock();
        }
    }).join();
    EXPECT_TRUE(taken);
}

TEST(Process, ThreadPriorityStepsAndReturns) {
    const int before = ThreadPriority();
    EXPECT_EQ(before, 0);
    ChangeThreadPriority(1);
    EXPECT_EQ(ThreadPriority(), 1);
    ChangeThreadPriority(0);
    EXPECT_EQ(ThreadPriority(), 0);
}

TEST(Process, IdentitiesAndClocks) {
    EXPECT_NE(ProcessId(), 0u);
    u32 other = 0;
    std::thread([&] { other = ThreadId(); }).join();
    EXPECT_NE(ThreadId(), other);
    const LocalTime now = Now();
    EXPECT_GE(now.Year, 2020);
    EXPECT_TRUE(now.Month >= 1 && now.Month <= 12 && now.Day >= 1 && now.Day <= 31);
    const u32 first = TickCount();
    const u32 second = TickCount();
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFF to 1 it gives 2.
    EXPECT_LE(second - first, 1000u);  // the later read is never behind
    // 1601-01-01 plus one day and 90 seconds is 1601-01-02 00:01:30 UTC, give or take the zone.
    const auto early = ToLocalTime((u64{86400} + 90) * 10000000);
    // File times count units of 100 nanoseconds, ten million to the second.
    ASSERT_TRUE(early);
    // The remainder allows for zones shifted by half an hour: 00:01 UTC is 05:31 at +5:30, and 31
    // % 30 is 1.
    EXPECT_EQ(early->Minute % 30, 1u);
    EXPECT_EQ(early->Second, 30u);
}

TEST(Process, MemoryIsThereAndAligned) {
    const MemoryStatus memory = QueryMemory();
    EXPECT_GT(memory.TotalPhysical, 0u);
    EXPECT_LE(memory.AvailablePhysical, memory.TotalPhysical);
    EXPECT_LE(memory.LoadPercent, 100u);
    void* block = Allocate(1000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
    Release(block);
    // Releasing null is allowed and does nothing.
    Release(nullptr);
}

}  // namespace
}  // namespace kolvane::platform
