// The 26 numbered mutexes through which threads share data. One number guards
// one thing; the table of numbers is the contract between the modules.
//
// A mutex belongs to the thread that locked it: that thread may lock it again
// (each lock needs its own unlock), and an unlock by any other thread is a
// fatal assertion, as is a bad number or a mutex whose owner ended holding it.
// Waits have no time-out.
//
// A test build may carry random delays at every lock and unlock (the build
// switch VELDMOOR_MUTEX_DELAYS, then the environment variable of that name
// when the array is made); the game's own builds never do.
#pragma once

#include <cstdint>

#define MUTEX_QTY 26

#define MUTEX_WORKER_0_STATE 0
#define MUTEX_WORKER_0_HANDOFF_A 1
#define MUTEX_WORKER_0_HANDOFF_B 2
#define MUTEX_WORKER_0_HANDOFF_C 3
#define MUTEX_WORKER_1_STATE 4
#define MUTEX_WORKER_1_HANDOFF_A 5
#define MUTEX_WORKER_1_HANDOFF_B 6
#define MUTEX_WORKER_1_HANDOFF_C 7
#define MUTEX_MESH_BUILDER_BUFFER 8
#define MUTEX_CLIENT_CHUNK_WINDOW 9
#define MUTEX_TIMERS 10
#define MUTEX_CLIENT_ENTITY_LISTS 11
#define MUTEX_TERRAIN_GEOMETRY_SWAP 12
#define MUTEX_SAVER_CONFIGURATION 13
#define MUTEX_SAVER_FILE_ACCESS 14
#define MUTEX_WORKER_2_STATE 15
#define MUTEX_WORKER_2_HANDOFF_A 16
#define MUTEX_WORKER_2_HANDOFF_B 17
#define MUTEX_WORKER_2_HANDOFF_C 18
// The server's chunk steps against the saver's entity generation.
#define MUTEX_WORLD_SIMULATION 19
#define MUTEX_CLIENT_TRANSPORT_RING 20
#define MUTEX_SERVER_TRANSPORT_RING 21
#define MUTEX_CONSOLE_LOG 22
#define MUTEX_ANALYTICS 23
#define MUTEX_CLIENT_COMMAND_QUEUE 24
#define MUTEX_CHUNK_PREFETCH 25

// Creates the 26 mutexes, none owned. 0 or 1.
int32_t MutexArrayCreate( void );
// Closes the mutexes and frees the table; harmless when there is none.
void MutexArrayDestroy( void );
void MutexLock( int32_t number );
void MutexUnlock( int32_t number );
