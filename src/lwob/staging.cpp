// The staging file: one object's LWOB data in final order, written front to
// back with no seek, with two sizes left as placeholders.
#include <string>

#include "lwob/lwob.h"
#include "platform.h"

namespace kesparo {

namespace {

// The head of every staging file, its FORM size left zero.
constexpr unsigned char chunkTemplate[] = {
    'F', 'O', 'R', 'M', 0,   0,   0,   0,   'L', 'W', 'O', 'B', 'S', 'R', 'F', 'S',
    0,   0,   0,   8,   'D', 'e', 'f', 'a', 'u', 'l', 't', 0,   'P', 'N', 'T', 'S',
};
static_assert(sizeof chunkTemplate == lwobHeadSize, "the head assemble.cpp copies");

constexpr std::uint32_t polsChunkId = 0x504F4C53u;  // "POLS"
constexpr std::uint32_t defaultSurface = 1;         // first name of SRFS

// Only a plain file with no other name, owned by this user, is the run's
// own: writes to a hard-linked file would land in its other names, and
// another user could read or change what passes through theirs.
StagingClaim refusal(const FileFacts& facts) {
    if (!facts.ownedByUser) {
        return StagingClaim::otherUser;
    }
    if (!facts.regular || facts.linkCount != 1) {
        return StagingClaim::failed;
    }
    return StagingClaim::claimed;
}

// Why the name could not be opened as the run's own file: another user's
// file, which this run can never use (a stale one left in a shared folder,
// say), or a link that leads to the TMD file itself.
StagingClaim unopened(FileIdentity tmdFile) {
    FileFacts there = name_facts(stagingFileName, false);
    if (there.exists && !there.ownedByUser) {
        return StagingClaim::otherUser;
    }
    return same_file(name_facts(stagingFileName, true).identity, tmdFile) ? StagingClaim::isInput
                                                                          : StagingClaim::failed;
}

// What the name leads to now, in one look at the name itself: its type,
// owner and link count belong to the file whose identity it gives. A name
// that leads elsewhere than the open file gives busy: the caller opens it
// again. So does a file that lost its last name while it was looked at
// (another run gave the name to a fresh file of its own).
StagingClaim name_is_ours(FileIdentity opened) {
    FileFacts named = name_facts(stagingFileName, false);
    bool ours = same_file(named.identity, opened) && named.linkCount != 0;
    return ours ? refusal(named) : StagingClaim::busy;
}

// Whether the open file is the name's and has no other name. A file whose
// other name stays (a victim's file, hard-linked at the staging name) has
// one name only while the staging name leads elsewhere, so its link count
// and the name's identity must come from one moment. Even one look at the
// name is two steps for the system (find the file, then read its
// attributes), between which the name can be switched away; so the name is
// looked at twice, around a look at the open file itself: a switch would
// have to fall inside both of those narrow gaps.
StagingClaim ours_alone(std::FILE* stream, FileIdentity opened) {
    StagingClaim claim = name_is_ours(opened);
    if (claim == StagingClaim::claimed) {
        FileFacts facts = stream_facts(stream);
        claim = facts.linkCount == 0 ? StagingClaim::busy : refusal(facts);
    }
    return claim == StagingClaim::claimed ? name_is_ours(opened) : claim;
}

// The claimed file is never written: a fresh file of the run's own, made
// under an unguessable name and locked before anyone can know of it, takes
// the staging name from it, and the run writes that. Whatever the claimed
// file is (and a name that is switched fast enough can defeat any check of
// it), the bytes go nowhere but into a file that has never had another
// name; the old file only loses this one. Where the fresh file cannot be
// made (a folder this user may not add to) or cannot take the name
// (Windows will not rename onto an open file), the claimed file, checked,
// serves.
std::FILE* fresh_staging(std::FILE* claimed, std::string& leftBehind) {
    std::string freshName = ".temp.quorvex" + partial_name(process_number(), unpredictable_number()).substr(8);
    std::FILE* fresh = replacesOpenFiles ? create_shared_file(freshName.c_str()) : nullptr;
    if (fresh != nullptr && lock_stream(fresh, false) == LockOutcome::locked &&
        replace_name(freshName.c_str(), stagingFileName)) {
        std::fclose(claimed);
        return fresh;
    }
    if (fresh != nullptr) {
        std::fclose(fresh);
        if (!remove_name(freshName.c_str())) {
            leftBehind = freshName;
        }
    }
    // No other user may lock or write the file the run keeps using.
    make_private(claimed);
    return claimed;
}

Staging refused(std::FILE* stream, StagingClaim claim) {
    std::fclose(stream);
    return Staging{claim, nullptr, {}};
}

// One try at the file the name led to when it was opened as stream. again
// is set where the name has moved on since (another run finished with it),
// and the caller opens it anew.
Staging claim_opened(std::FILE* stream, FileIdentity tmdFile, bool wait, bool& again) {
    FileIdentity opened = stream_identity(stream);
    if (same_file(opened, tmdFile)) {
        return refused(stream, StagingClaim::isInput);
    }
    // Checked before the lock, so that a run never waits on a file it
    // would refuse; a file its last run has just deleted has no name
    // left, and the next turn opens the new one.
    StagingClaim claim = name_is_ours(opened);
    if (claim == StagingClaim::busy) {
        std::fclose(stream);
        again = true;
        return Staging{StagingClaim::busy, nullptr, {}};
    }
    if (claim != StagingClaim::claimed) {
        return refused(stream, claim);
    }
    LockOutcome lock = lock_stream(stream, wait);
    if (lock != LockOutcome::locked) {
        return refused(stream, lock == LockOutcome::busy ? StagingClaim::busy : StagingClaim::failed);
    }
    // The run that held the lock deletes the file before it lets go, so
    // a lock won after waiting may be on a file that no longer has the
    // name; the next run would then create a new one and share nothing
    // with us. Keep the lock only on the file the name refers to now,
    // and only while it is still ours alone.
    claim = ours_alone(stream, opened);
    if (claim == StagingClaim::claimed) {
        Staging claimed{StagingClaim::claimed, nullptr, {}};
        claimed.stream = fresh_staging(stream, claimed.leftBehind);
        return claimed;
    }
    if (claim != StagingClaim::busy) {
        return refused(stream, claim);
    }
    std::fclose(stream);
    again = true;
    return Staging{StagingClaim::busy, nullptr, {}};
}

}  // namespace

// A name that keeps changing under the run (each run deletes it when it is
// done) is opened again; a name that never settles is refused after a
// bounded number of tries rather than chased for ever.
Staging claim_staging(FileIdentity tmdFile, bool wait) {
    int momentary = 0;
    for (int tries = 1; tries <= 10000; ++tries) {
        SharedFile shared = open_shared_file(stagingFileName);
        std::FILE* stream = shared.stream;
        if (shared.inUse || shared.deleting) {
            // Windows: the other run keeps the file from being opened at all
            // (never this run itself, through the TMD file it reads).
            if (same_file(name_facts(stagingFileName, true).identity, tmdFile)) {
                return Staging{StagingClaim::isInput, nullptr, {}};
            }
            if (shared.inUse && !wait) {
                return Staging{StagingClaim::busy, nullptr, {}};
            }
            // A pending deletion lasts a moment: one that does not end is
            // a file this user may not open after all.
            if (shared.deleting && ++momentary > 40) {
                return Staging{StagingClaim::failed, nullptr, {}};
            }
            pause_briefly();
            --tries;
            continue;
        }
        if (stream == nullptr) {
            return Staging{unopened(tmdFile), nullptr, {}};
        }
        bool again = false;
        Staging staging = claim_opened(stream, tmdFile, wait, again);
        if (!again) {
            return staging;
        }
    }
    return Staging{StagingClaim::failed, nullptr, {}};
}

bool release_staging(std::FILE* staging, StagingEnd end) {
    // Deleted by its name, never through the open file, so that where a
    // platform hides a link (Wine shows none) only the name goes. Deleted
    // while still locked: a waiting run either finds the name gone
    // or the file it locked unnamed, and starts over either way.
    bool done = end != StagingEnd::remove || remove_name(stagingFileName);
    if (end == StagingEnd::keepAsWritten) {
        cut_at_position(staging);
    }
    std::fclose(staging);
    return done;
}

bool object_fits(std::uint32_t vertexCount, std::uint64_t polsByteCount) {
    return 36 + 12 * static_cast<std::uint64_t>(vertexCount) + polsByteCount <= lwobSizeLimit;
}

std::uint32_t polygon_bytes(CornerList corners) {
    return corners.cornerCount == 0 ? 0 : 2 * corners.cornerCount + 4;
}

void start_staging(std::FILE* staging, std::uint32_t vertexCount) {
    // The previous object's data is written over from the start and cut to
    // the new length when it is finished, rather than emptied first: on
    // ext4, emptying a freshly written file makes it write the old data out
    // (its guard against zero-length files after a crash).
    // The staging file was claimed as a plain file, which this run holds
    // open and locked, so the seek to its start cannot fail.
    seek_to(staging, 0);
    for (unsigned char byte : chunkTemplate) {
        put_byte(staging, byte);
    }
    write_u32be(staging, vertexCount * 12u);  // PNTS size; object_fits() has ruled out a wrap
}

void write_point(std::FILE* staging, Point point) {
    write_f32be(staging, point.x);
    write_f32be(staging, point.y);
    write_f32be(staging, point.z);
}

void begin_polygons(std::FILE* staging, std::uint32_t primitiveCount) {
    write_u32be(staging, polsChunkId);
    // Placeholder for the POLS size: the real size is known only once every
    // primitive is decoded, and the copy into the object file puts it in.
    // The copy steps over these four bytes unread, so any value would do for
    // the object file; it is the primitive count because a run that stops
    // leaves the staging file behind, and its bytes there are the ones
    // kesparo has always written.
    write_u32be(staging, primitiveCount);
}

std::uint32_t write_polygon(std::FILE* staging, CornerList corners, std::uint32_t polsByteCount) {
    if (corners.cornerCount == 0) {
        return polsByteCount;  // sprites leave no record
    }
    write_u16be(staging, corners.cornerCount);
    for (std::uint32_t i = 1; i <= corners.cornerCount; ++i) {
        write_u16be(staging, corners.corners[i - 1]);
    }
    write_u16be(staging, defaultSurface);
    return polsByteCount + polygon_bytes(corners);
}

bool finish_staging(std::FILE* staging) {
    // A write that failed (a full disk, a file size limit) leaves the error
    // flag set; writing out the buffer can fail on its own.
    bool cut = cut_at_position(staging);
    return cut && std::ferror(staging) == 0;
}

}  // namespace kesparo
