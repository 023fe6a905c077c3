/*
 * ac97_link.h - codec register access over the AC97 link, and the link's
 * sharing with the other drivers of the system that use it (the audio
 * driver, possibly in another process).
 *
 * Every codec register access holds the system-wide mutex "ACLINK_CONTROL"
 * for exactly that one access, and inside it the controller's claim bit. The
 * drivers that use the link are counted in the 4-byte named shared memory
 * "AC97_DEVS" (interlocked increment and decrement on the shared word): the
 * first user brings the link up (pins, unit clock, codec cold reset), the
 * last one shuts it down. A process is counted at most once.
 *
 * Within the process there is no lock: open, close, add and remove run from
 * the driver's attach, enable, disable, detach and power paths, never
 * concurrently with each other, and never while another thread is inside a
 * codec access that the close would pull the mappings from under.
 */
#ifndef TOUCH_AC97_AC97_LINK_H
#define TOUCH_AC97_AC97_LINK_H

#include "platform.h"

/*
 * Reads codec register `reg` (0x00-0x7E) of the primary codec under the
 * link mutex. TRUE on success. On failure FALSE, and *value is either
 * unchanged (mutex or claim not obtained, register out of range, no link
 * open) or holds the 16 bits of the controller's dummy read.
 */
BOOL CodecRead(DWORD reg, WORD* value);

/* Writes codec register `reg` of the primary codec under the link mutex. */
BOOL CodecWrite(DWORD reg, WORD value);

/*
 * Obtains the link's mappings, mutex and shared counter and registers this
 * process as a link user. TRUE when everything is held and the process is
 * registered. FALSE also when the process was registered but, as the first
 * user, could not bring the link up: CloseAc97Link then undoes it.
 */
BOOL OpenAc97Link(void);

/* Deregisters (stopping the link as the last user) and releases everything. */
BOOL CloseAc97Link(void);

/*
 * Register / deregister this process as a link user, keeping the resources
 * (power-on / power-off). Add fails when the link is not open.
 */
BOOL Ac97LinkAddUser(void);
BOOL Ac97LinkRemoveUser(void);

#endif /* TOUCH_AC97_AC97_LINK_H */
