// Start-up and shut-down of the runtime library: ko_init reads the environment (home directory,
// file-creation masks) once; ko_end checks for files left open, releases the library's global
// resources (message ranges, once-allocated memory, character sets) and can report resource use.
#pragma once

#include <cstddef>

#include "kosys/memory.h"

inline constexpr std::size_t ko_fn_reflen = 512;  // size of every file-name buffer
inline constexpr std::size_t ko_fn_len = 256;     // file parts are shorter than this

// ko_end flags
inline constexpr int end_check_open = 1;
inline constexpr int end_usage_report = 2;

extern bool ko_init_done;
extern unsigned kosys_usage_id;  // incremented by every effective ko_init
extern int ko_umask;             // mode of files created by ko_open (0664 before ko_init)
extern int ko_umask_dir;         // mode of new directories (0777 before ko_init)
extern char *home_dir;           // points into home_dir_buff, or null
extern char home_dir_buff[ko_fn_reflen];
extern char curr_dir[ko_fn_reflen];  // cached working directory ending in "/", or empty

// Called by ko_end to release the loaded character sets; the character-set library installs its
// free_charsets here when it is linked (calls go downward only, so kosys does not name it).
extern void (*ko_end_free_charsets)();

// Reads the environment once; always 0 (the status is part of the interface).
int ko_init();
void ko_end(int flags);
