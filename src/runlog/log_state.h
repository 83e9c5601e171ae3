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

    // Makes the names, then the lookups on them; -1 with an exception set.
    int make() noexcept {
        if (names.make() < 0) return -1;
        os = GlobalName(names.os);
        logging = GlobalName(names.logging);
        datetime = GlobalName(names.datetime);
        exe_dir = GlobalName(names.exe_dir);
        datetime_To_str = GlobalName(names.datetime_To_str);
        make_Log_folder = GlobalName(names.make_Log_folder);
        basic_config = AttrSite(names.basicConfig);
        error = {AttrSite(names.ERROR), AttrSite(names.error)};
        info = {AttrSite(names.INFO), AttrSite(names.info)};
        warning = {AttrSite(names.WARNING), AttrSite(names.warning)};
        return 0;
    }
    // Releases what make() made, in a runtime that goes on.
    void release() noexcept { names.release(); }
};

}  // namespace runlog
