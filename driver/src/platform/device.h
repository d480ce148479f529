/*
 * The platform areas of the device and control interface, in one include:
 * character devices, open files and mappings, module parameters, the task
 * list with pid namespaces, process-context user copies, and the driver's
 * own entry points. Everything in them is [process]; see each header.
 */
#ifndef MORVO_PLATFORM_DEVICE_H
#define MORVO_PLATFORM_DEVICE_H

#include "platform.h"
#include "chardev.h"
#include "files_mappings.h"
#include "params.h"
#include "proclist.h"
#include "entry_points.h"

#endif
