/*
 * The errno values that the device operations return, negated. The core
 * sees no libc or kernel header, so the kernel's numbers are spelled out.
 */
#ifndef MORVO_MAIN_ERRORS_H
#define MORVO_MAIN_ERRORS_H

#ifndef ENOENT
#define ENOENT 2
#endif
#ifndef EIO
#define EIO 5
#endif
#ifndef ENOMEM
#define ENOMEM 12
#endif
#ifndef EFAULT
#define EFAULT 14
#endif
#ifndef EBUSY
#define EBUSY 16
#endif
#ifndef ENODEV
#define ENODEV 19
#endif
#ifndef EINVAL
#define EINVAL 22
#endif
#ifndef ENOTTY
#define ENOTTY 25
#endif
#ifndef ENOSPC
#define ENOSPC 28
#endif

#endif
