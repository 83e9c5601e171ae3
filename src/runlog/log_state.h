// The run log's part of a runtime's state (module/runtime.h): its constant
// strings and the places where its bodies look names up.
#pragma once

#include "module/lookup.h"
#include "runlog/names.h"

namespace runlog {

// A level writer's level: the level logging.<LEVEL> that it configures and
// the function logging.<level> that it writes the line with.
struct Level {
    AttrSite level_attr;
    AttrSite log_function;
};

struct LogState {
    LogNames names;
    // The module-level names that the bodies use, one lookup each, shared by
    // all their places of use.
    GlobalName os;
    GlobalName logging;
    GlobalName datetime;
    GlobalName exe_dir;
    GlobalName datetime_To_str;
    GlobalName make_Log_folder;
    // The writers share one procedure, so they share its attribute read.
    AttrSite basic_config;
    // One per level writer.
    Level error;
    Level info;
    Level warning;
};

// Makes the names, then the lookups on them; -1 with an exception set. What
// was made stays for release_log_names().
inline int make_log_state(LogState& log) noexcept {
    LogNames& names = log.names;
    if (make_log_names(names) < 0) return -1;
    log.os = GlobalName(names.os);
    log.logging = GlobalName(names.logging);
    log.datetime = GlobalName(names.datetime);
    log.exe_dir = GlobalName(names.exe_dir);
    log.datetime_To_str = GlobalName(names.datetime_To_str);
    log.make_Log_folder = GlobalName(names.make_Log_folder);
    log.basic_config = AttrSite(names.basicConfig);
    log.error = {AttrSite(names.ERROR), AttrSite(names.error)};
    log.info = {AttrSite(names.INFO), AttrSite(names.info)};
    log.warning = {AttrSite(names.WARNING), AttrSite(names.warning)};
    return 0;
}

}  // namespace runlog
