// One sync per commit, and why it is enough.
//
// A commit appends one block to the log: every write of the run, each as
// whole bytes with the place they go, under a start that holds the block's
// length and a hash chained from the block before it (from the log's salt
// for the first). The block is synced once. Nothing that the last commit
// reads in the save file is changed before that sync returns: writes into
// space it does not use (its free blocks, past its end) may reach the file
// early, since no reader of the last commit looks there, and the rest is
// copied in only once the block is on the disk. The save file is not synced
// at a commit at all.
//
// What a reader trusts after a kill, or after the machine stopped: the save
// file as it was at the last checkpoint (it was synced then, and every write
// since is in the log), and every block of the log that checks out: its
// start and body hash to the chain value in its start, begun from the salt
// of the log's header, which itself hashes to its own last word. A torn or
// unsynced block does not check out, nor does anything after it; a block
// left from before the last checkpoint belongs to another salt. The open
// redoes the blocks that check out, in order, onto the file: every byte
// written since the checkpoint then takes the value of its last write, which
// is the file of the last block, whatever part of those writes had reached
// the file before the kill. A commit whose block did not check out had
// changed nothing the previous commit reads (the order above), so the file
// is the previous commit plus bytes in its free space. Hence a kill leaves
// the last commit whose block was synced, or the one being made if its
// block happened to reach the disk whole.
//
// A checkpoint syncs the file (the log is still whole: a kill then redoes
// bytes the file already has), then writes the log a new header with a new
// salt and the file's state as its base, unsynced: until the next block's
// sync carries it to the disk, a log found with the old header still redoes
// onto the file as it now is (its blocks end at this very state), and one
// found with the new header and old blocks redoes nothing. A log is only
// replayed onto a file whose header is the base's or one of its blocks'.

#include "s_savefile.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"
#include "sys_file.h"

static const error_module_t error_module[] = { "server\\s_savefile.cpp" };

// Bytes copied per step when a journal is checked or applied.
#define SAVEFILE_COPY_STEP 65536
// The journal's body is held in memory up to this many bytes before it goes
// to the journal file; a buffer grown past SAVEFILE_JOURNAL_HELD_KEPT is
// given back after the commit.
#define SAVEFILE_JOURNAL_HELD_MAX ( 16 * 1024 * 1024 )
#define SAVEFILE_JOURNAL_HELD_KEPT ( 8 * 1024 * 1024 )
// A write into free space at least this long goes to the log without being
// held: the file has it already.
#define SAVEFILE_LOG_THROUGH 4096

#define FNV64_OFFSET 0xcbf29ce484222325ull
#define FNV64_PRIME 0x100000001b3ull

static uint64_t Fnv1a64( uint64_t hash, const uint8_t *bytes, int64_t count ) {
    for ( int64_t i = 0; i < count; i++ ) {
        hash = ( hash ^ bytes[ i ] ) * FNV64_PRIME;
    }
    return hash;
}

// The body hash of a format-2 journal: FNV-1a taken a little-endian 64-bit
// word at a time, the hash turned by 23 bits before each word so that a
// word's high bits reach the low ones, and the bytes after the last whole
// word one at a time as in Fnv1a64. A byte at a time costs a multiply per
// byte in one chain: about a fifth of a second for a save of a hundred
// megabytes, as much as generating the chunks. Every piece but the last of
// an entry's bytes must be a multiple of 8 long for writer and reader to
// agree (the 16-byte entry start, and the copy steps).
static uint64_t JournalBodyHash( uint64_t hash, const uint8_t *bytes, int64_t count ) {
    int64_t i = 0;
    for ( ; i + 8 <= count; i += 8 ) {
        uint64_t word;
        memcpy( &word, bytes + i, 8 );
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64( word );
#endif
        hash = ( ( ( hash << 23 ) | ( hash >> 41 ) ) ^ word ) * FNV64_PRIME;
    }
    return Fnv1a64( hash, bytes + i, count - i );
}

static_assert( SAVEFILE_COPY_STEP % 8 == 0, "the journal's body hash takes whole words but at an entry's end" );

// Every sync of this module goes through here, so that the tests can count
// them per commit.
static int32_t Sync( SaveFile *savefile, FILE *file ) {
    savefile->sync_count++;
    return SysFileSync( file );
}

static void CommitStage( SaveFile *savefile, int32_t stage ) {
    if ( savefile->commit_stage_hook != NULL ) {
        savefile->commit_stage_hook( savefile, stage );
    }
}

#define SAVEFILE_LOG_FORMAT 3
#define SAVEFILE_BLOCK_SIGNATURE "VLD cmit"
#define SAVEFILE_BLOCK_START_SIZE_LOG 64

// --- Plain file access ------------------------------------------------------------

static bool ReadAt( FILE *file, int64_t offset, void *buffer, int64_t count ) {
    if ( SysFileSeek( file, offset, SYS_FILE_SEEK_SET ) != 0 ) {
        return false;
    }
    return count == 0 || SysFileRead( file, buffer, (size_t)count ) == (size_t)count;
}

static bool WriteAt( FILE *file, int64_t offset, const void *bytes, int64_t count ) {
    if ( SysFileSeek( file, offset, SYS_FILE_SEEK_SET ) != 0 ) {
        return false;
    }
    return count == 0 || SysFileWrite( file, bytes, (size_t)count ) == (size_t)count;
}

static int64_t SizeOf( FILE *file ) {
    if ( SysFileSeek( file, 0, SYS_FILE_SEEK_END ) != 0 ) {
        return -1;
    }
    return SysFileTell( file );
}

static bool PathExists( const MString *path ) {
    bool is_folder = false;
    uint32_t error = 0;
    return SysPathGetKind( MStringText( path ), &is_folder, &error ) == 0 && ! is_folder;
}

static int64_t FixedPartSize( const SaveFile *savefile ) {
    return SAVEFILE_HEADER_SIZE + 8 * (int64_t)savefile->configuration.nb_top;
}

// The copy buffer of journal checks and replays: the load buffer, which no
// chunk read uses at that moment.
static uint8_t *CopyBuffer( SaveFile *savefile ) {
    MArray *buffer = &savefile->load_buffer;
    if ( buffer->nb_elements_max < SAVEFILE_COPY_STEP ) {
        if ( MArraySetSize( buffer, SAVEFILE_COPY_STEP ) != SUCCESS ) {
            return NULL;
        }
    }
    return (uint8_t *)buffer->elements;
}

// --- Tree ------------------------------------------------------------------------------

static void NodeReset( savefile_node_t *node ) {
    node->offset = 0;
    node->size = 0;
    for ( savefile_node_t *&child : node->children ) {
        child = NULL;
    }
}

static void NodeFreeChildren( savefile_node_t *node ) {
    for ( savefile_node_t *&child : node->children ) {
        if ( child != NULL ) {
            NodeFreeChildren( child );
            TrackedFree( child );
            child = NULL;
        }
    }
}

static void TreeFree( SaveFile *savefile ) {
    if ( savefile->tree == NULL ) {
        return;
    }
    for ( int32_t i = 0; i < savefile->configuration.nb_top; i++ ) {
        NodeFreeChildren( &savefile->tree[ i ] );
    }
    TrackedFree( savefile->tree );
    savefile->tree = NULL;
}

static int32_t TopIndex( const SaveFile *savefile, int32_t cx, int32_t cy, int32_t cz ) {
    const world_sizes_t *c = &savefile->configuration;
    return cx + c->top_x * ( cy + c->top_y * cz );
}

static int32_t ChildIndex( int32_t cx, int32_t cy, int32_t cz ) {
    return ( cz & 1 ) * 4 + ( cy & 1 ) * 2 + ( cx & 1 );
}

// --- Header ------------------------------------------------------------------------------

static void HeaderStoreInt32( uint8_t *header, int32_t at, int32_t value ) {
    MArrayUint8StoreLE( header + at, (uint32_t)value, 4 );
}

static int32_t HeaderLoadInt32( const uint8_t *header, int32_t at ) {
    return (int32_t)(uint32_t)MArrayUint8LoadLE( header + at, 4 );
}

static void HeaderStoreConfiguration( uint8_t *header, const world_sizes_t *c ) {
    const int32_t fields[ 10 ] = { c->top_x,       c->top_y,       c->top_z,       c->nb_levels,   c->nb_chunks_x,
                                   c->nb_chunks_y, c->nb_chunks_z, c->chunk_size_x, c->chunk_size_y, c->chunk_size_z };
    for ( int32_t i = 0; i < 10; i++ ) {
        HeaderStoreInt32( header, 20 + 4 * i, fields[ i ] );
    }
}

// The fixed fields and the configuration, as this program writes them.
static bool HeaderMatches( const uint8_t *header, const world_sizes_t *configuration ) {
    uint8_t expected[ SAVEFILE_HEADER_SIZE ];
    memset( expected, 0, sizeof( expected ) );
    memcpy( expected, SAVEFILE_SIGNATURE, 8 );
    HeaderStoreInt32( expected, 16, 1 );
    HeaderStoreConfiguration( expected, configuration );
    return memcmp( header, expected, 60 ) == 0;
}

static int64_t HeaderCatalogOffset( const uint8_t *header ) {
    return (int64_t)MArrayUint8LoadLE( header + SAVEFILE_CATALOG_OFFSET_FIELD, 8 );
}

void SaveFileSetWorldState( SaveFile *savefile, const savefile_world_state_t *state ) {
    uint8_t *h = savefile->header;
    uint32_t bits = 0;
    memcpy( &bits, &state->ambient_temperature, 4 );
    MArrayUint8StoreLE( h + 60, bits, 4 );
    HeaderStoreInt32( h, 64, state->day );
    memcpy( &bits, &state->daytime, 4 );
    MArrayUint8StoreLE( h + 68, bits, 4 );
    MArrayUint8StoreLE( h + 72, (uint64_t)state->tick, 8 );
    for ( int32_t i = 0; i < 4; i++ ) {
        MArrayUint8StoreLE( h + 80 + 4 * i, state->random_state[ i ], 4 );
    }
    HeaderStoreInt32( h, 104, state->simulated_tick_count );
    h[ 108 ] = state->fast_forward;
}

void SaveFileGetWorldState( const SaveFile *savefile, savefile_world_state_t *state ) {
    const uint8_t *h = savefile->header;
    uint32_t bits = (uint32_t)MArrayUint8LoadLE( h + 60, 4 );
    memcpy( &state->ambient_temperature, &bits, 4 );
    state->day = HeaderLoadInt32( h, 64 );
    bits = (uint32_t)MArrayUint8LoadLE( h + 68, 4 );
    memcpy( &state->daytime, &bits, 4 );
    state->tick = (int64_t)MArrayUint8LoadLE( h + 72, 8 );
    for ( int32_t i = 0; i < 4; i++ ) {
        state->random_state[ i ] = (uint32_t)MArrayUint8LoadLE( h + 80 + 4 * i, 4 );
    }
    state->simulated_tick_count = HeaderLoadInt32( h, 104 );
    state->fast_forward = h[ 108 ];
}

void SaveFileSetPlayers( SaveFile *savefile, const uint8_t players[ SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE ] ) {
    memcpy( savefile->header + SAVEFILE_PLAYERS_OFFSET, players, SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE );
}

// --- Lifecycle ---------------------------------------------------------------------------

static void RunReset( SaveFile *savefile ) {
    MArrayEmpty( &savefile->pending_writes );
    MArrayEmpty( &savefile->pending_bytes );
    MArrayEmpty( &savefile->journal_entries );
    MArrayEmpty( &savefile->journaled_in_free );
    // A commit of a large rewrite in place leaves no large buffer behind.
    if ( savefile->journal_held.nb_elements_max > SAVEFILE_JOURNAL_HELD_KEPT ) {
        MArrayDestroy( &savefile->journal_held );
        MArrayCreate( &savefile->journal_held, 1, NULL );
    }
    MArrayEmpty( &savefile->journal_held );
    // The block of the next run starts where the last one ended.
    savefile->journal_held_at = savefile->journal_block_at + SAVEFILE_BLOCK_START_SIZE_LOG;
    savefile->journal_held_sent = 0;
    savefile->handle_at = -1;
    savefile->journal_body_length = 0;
    savefile->journal_entry_count = 0;
    savefile->late_bytes = 0;
    savefile->journal_hash = savefile->journal_chain;
    savefile->run_wrote = false;
    savefile->run_direct = false;
}

// The catalog as the file now holds it becomes the free space the next run
// may write into directly. Without the memory for it the run journals what
// it would have written there: slower, never wrong.
static void CommittedFreeTake( SaveFile *savefile ) {
    if ( MArrayCopy( &savefile->committed_free, &savefile->garbage_entries ) != SUCCESS ) {
        MArrayEmpty( &savefile->committed_free );
    }
}

void SaveFileInit( SaveFile *savefile ) {
    MStringInit( &savefile->path );
    MStringInit( &savefile->journal_path );
    MStringInit( &savefile->new_path );
    savefile->handle = NULL;
    savefile->writing_new = false;
    memset( savefile->header, 0, sizeof( savefile->header ) );
    memset( savefile->committed_header, 0, sizeof( savefile->committed_header ) );
    savefile->catalog_size = 0;
    savefile->catalog_kind = 0;
    MArrayCreate( &savefile->garbage_entries, (int32_t)sizeof( savefile_free_entry_t ), NULL );
    savefile->garbage_dirty = 0;
    savefile->tree = NULL;
    memset( &savefile->configuration, 0, sizeof( savefile->configuration ) );
    MArrayCreate( &savefile->save_buffer, 1, NULL );
    MArrayCreate( &savefile->load_buffer, 1, NULL );
    savefile->file_size = 0;
    savefile->committed_size = 0;
    savefile->position = 0;
    savefile->journal = NULL;
    MArrayCreate( &savefile->journal_entries, (int32_t)sizeof( savefile_journal_entry_t ), NULL );
    MArrayCreate( &savefile->journal_held, 1, NULL );
    MArrayCreate( &savefile->committed_free, (int32_t)sizeof( savefile_free_entry_t ), NULL );
    MArrayCreate( &savefile->journaled_in_free, (int32_t)sizeof( savefile_free_entry_t ), NULL );
    MArrayCreate( &savefile->pending_writes, (int32_t)sizeof( savefile_journal_entry_t ), NULL );
    MArrayCreate( &savefile->pending_bytes, 1, NULL );
    savefile->journal_everything = false;
    savefile->commit_stage_hook = NULL;
    savefile->journal_block_at = SAVEFILE_JOURNAL_HEADER_SIZE;
    savefile->journal_salt = 0;
    savefile->journal_chain = 0;
    savefile->file_unsynced = false;
    savefile->checkpoint_bytes = SAVEFILE_CHECKPOINT_BYTES;
    savefile->sync_count = 0;
    RunReset( savefile );
    savefile->failed = false;
    savefile->keep_journal = false;
}

int32_t SaveFileConfigure( SaveFile *savefile, const world_sizes_t *configuration ) {
    M_ASSERT( savefile->tree == NULL );
    savefile->tree =
        (savefile_node_t *)TrackedMalloc( (uint32_t)( sizeof( savefile_node_t ) * (size_t)configuration->nb_top ) );
    if ( savefile->tree == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    for ( int32_t i = 0; i < configuration->nb_top; i++ ) {
        NodeReset( &savefile->tree[ i ] );
    }
    savefile->configuration = *configuration;
    HeaderStoreConfiguration( savefile->header, configuration );
    return SUCCESS;
}

static int32_t BuildPaths( SaveFile *savefile, const MString *games_folder ) {
    const char *folder = MStringText( games_folder );
    if ( MStringPrintf2( true, &savefile->path, "%s/" SAVEFILE_NAME, folder ) != SUCCESS ||
         MStringPrintf2( true, &savefile->journal_path, "%s/" SAVEFILE_NAME ".journal", folder ) != SUCCESS ||
         MStringPrintf2( true, &savefile->new_path, "%s/" SAVEFILE_NAME ".new", folder ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Back to closed without a word to the file: a refused open or a failed
// creation.
static void CloseQuietly( SaveFile *savefile ) {
    if ( savefile->handle != NULL ) {
        SysFileClose( savefile->handle );
        savefile->handle = NULL;
    }
    if ( savefile->journal != NULL ) {
        SysFileClose( savefile->journal );
        savefile->journal = NULL;
    }
    TreeFree( savefile );
    MArrayEmpty( &savefile->garbage_entries );
    MArrayEmpty( &savefile->committed_free );
    savefile->garbage_dirty = 0;
    savefile->journal_block_at = SAVEFILE_JOURNAL_HEADER_SIZE;
    savefile->file_unsynced = false;
    RunReset( savefile );
}

bool SaveFileIsOpen( const SaveFile *savefile ) { return savefile->handle != NULL; }

int32_t SaveFileCreateNew( SaveFile *savefile, const MString *games_folder, const world_sizes_t *configuration,
                           bool *created, bool *ok ) {
    *created = false;
    *ok = false;
    M_ASSERT( savefile->handle == NULL );
    if ( BuildPaths( savefile, games_folder ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    savefile->failed = false;
    savefile->keep_journal = false;
    // The new file is made under another name, so that a kill while it is
    // written never leaves a torn "shadow.sav". Without an old game it takes
    // the name at once; an old game stays readable until the new one has
    // committed once.
    const bool old_game = PathExists( &savefile->path );
    savefile->writing_new = true;
    const MString *target = &savefile->new_path;
    savefile->handle = SysFileOpen( MStringText( target ), "w+b" );
    if ( savefile->handle == NULL ) {
        savefile->writing_new = false;
        return SUCCESS;
    }
    if ( SaveFileConfigure( savefile, configuration ) != SUCCESS ) {
        CloseQuietly( savefile );
        SysFileRemove( MStringText( target ) );
        savefile->writing_new = false;
        ERROR_PUSH_TRACE();
        return 1;
    }
    *created = true;
    uint8_t *h = savefile->header;
    memset( h, 0, SAVEFILE_HEADER_SIZE );
    memcpy( h, SAVEFILE_SIGNATURE, 8 );
    HeaderStoreInt32( h, 16, 1 );
    HeaderStoreConfiguration( h, configuration );
    const int64_t catalog_offset = FixedPartSize( savefile );
    MArrayUint8StoreLE( h + SAVEFILE_CATALOG_OFFSET_FIELD, (uint64_t)catalog_offset, 8 );
    uint8_t catalog_start[ 8 ];
    MArrayUint8StoreLE( catalog_start, 8, 4 );
    MArrayUint8StoreLE( catalog_start + 4, SAVEFILE_BLOCK_CATALOG, 4 );
    MArray zeros;
    MArrayCreate( &zeros, 1, NULL );
    if ( MArrayAppendManyEmpty( &zeros, 8 * configuration->nb_top ) != SUCCESS ) {
        MArrayDestroy( &zeros );
        CloseQuietly( savefile );
        SysFileRemove( MStringText( target ) );
        savefile->writing_new = false;
        ERROR_PUSH_TRACE();
        return 1;
    }
    bool written = WriteAt( savefile->handle, 0, h, SAVEFILE_HEADER_SIZE ) &&
                   WriteAt( savefile->handle, SAVEFILE_HEADER_SIZE, zeros.elements, zeros.nb_elements ) &&
                   WriteAt( savefile->handle, catalog_offset, catalog_start, 8 ) &&
                   SysFileFlush( savefile->handle ) == 0;
    MArrayDestroy( &zeros );
    if ( written && ! old_game ) {
        // A journal without its file belongs to nothing.
        SysFileRemove( MStringText( &savefile->journal_path ) );
        written = Sync( savefile, savefile->handle ) == 0 &&
                  SysFileRename( MStringText( target ), MStringText( &savefile->path ) ) == 0;
        savefile->writing_new = ! written;
    }
    if ( ! written ) {
        CloseQuietly( savefile );
        SysFileRemove( MStringText( target ) );
        savefile->writing_new = false;
        return SUCCESS;
    }
    savefile->catalog_size = 8;
    savefile->catalog_kind = SAVEFILE_BLOCK_CATALOG;
    savefile->file_size = catalog_offset + 8;
    savefile->committed_size = savefile->file_size;
    memcpy( savefile->committed_header, h, SAVEFILE_HEADER_SIZE );
    RunReset( savefile );
    CommittedFreeTake( savefile );
    *ok = true;
    return SUCCESS;
}

// --- Journal replay at open -----------------------------------------------------------------

// Format 1 hashed its body a byte at a time (Fnv1a64); a journal left by a
// build that wrote it is still finished. This build writes format 2.
#define SAVEFILE_JOURNAL_FORMAT_BYTES 1
#define SAVEFILE_JOURNAL_FORMAT_WORDS 2

struct journal_header_t {
    uint32_t format;
    uint32_t count;
    int64_t body_length;
    int64_t size_before;
    int64_t size_after;
    uint64_t header_before;
    uint64_t header_after;
    uint64_t body_hash;
};

// The words a journal's header and a log block's start share, from byte 16 on.
static void JournalSpanLoad( const uint8_t *at, journal_header_t *j ) {
    j->body_length = (int64_t)MArrayUint8LoadLE( at + 16, 8 );
    j->size_before = (int64_t)MArrayUint8LoadLE( at + 24, 8 );
    j->size_after = (int64_t)MArrayUint8LoadLE( at + 32, 8 );
    j->header_before = MArrayUint8LoadLE( at + 40, 8 );
    j->header_after = MArrayUint8LoadLE( at + 48, 8 );
    j->body_hash = MArrayUint8LoadLE( at + 56, 8 );
}

static bool JournalHeaderLoad( const uint8_t *at, journal_header_t *j ) {
    j->format = (uint32_t)MArrayUint8LoadLE( at + 8, 4 );
    if ( memcmp( at, SAVEFILE_JOURNAL_SIGNATURE, 8 ) != 0 ||
         ( j->format != SAVEFILE_JOURNAL_FORMAT_BYTES && j->format != SAVEFILE_JOURNAL_FORMAT_WORDS ) ) {
        return false;
    }
    j->count = (uint32_t)MArrayUint8LoadLE( at + 12, 4 );
    JournalSpanLoad( at, j );
    return true;
}

// Walks a body of count entries at body_at: with apply false it checks the
// entries and takes the body hash on from *hash, with apply true it copies
// each entry into the save file.
static bool JournalWalk( SaveFile *savefile, FILE *journal, int64_t body_at, uint32_t count, int64_t body_length,
                         int64_t size_after, uint32_t format, bool apply, uint64_t *hash ) {
    uint8_t *buffer = CopyBuffer( savefile );
    if ( buffer == NULL ) {
        return false;
    }
    uint64_t ( *body_hash )( uint64_t, const uint8_t *, int64_t ) =
        format == SAVEFILE_JOURNAL_FORMAT_BYTES ? Fnv1a64 : JournalBodyHash;
    int64_t at = body_at;
    const int64_t end = at + body_length;
    for ( uint32_t e = 0; e < count; e++ ) {
        uint8_t start[ 16 ];
        if ( end - at < 16 || ! ReadAt( journal, at, start, 16 ) ) {
            return false;
        }
        *hash = body_hash( *hash, start, 16 );
        at += 16;
        const int64_t offset = (int64_t)MArrayUint8LoadLE( start, 8 );
        const int64_t length = (int64_t)MArrayUint8LoadLE( start + 8, 4 );
        if ( MArrayUint8LoadLE( start + 12, 4 ) != 0 || offset < 0 || length > end - at || offset > size_after - length ) {
            return false;
        }
        for ( int64_t done = 0; done < length; ) {
            const int64_t step = length - done < SAVEFILE_COPY_STEP ? length - done : SAVEFILE_COPY_STEP;
            if ( ! ReadAt( journal, at + done, buffer, step ) ) {
                return false;
            }
            if ( apply ) {
                if ( ! WriteAt( savefile->handle, offset + done, buffer, step ) ) {
                    return false;
                }
            } else {
                *hash = body_hash( *hash, buffer, step );
            }
            done += step;
        }
        at += length;
    }
    return apply || at == end;
}

// A commit block of a log, as its start gives it.
struct log_block_t {
    int64_t at;
    journal_header_t j;
};

static void LogHeaderStore( uint8_t *at, uint64_t salt, int64_t base_size, uint64_t base_header ) {
    memset( at, 0, SAVEFILE_JOURNAL_HEADER_SIZE );
    memcpy( at, SAVEFILE_JOURNAL_SIGNATURE, 8 );
    MArrayUint8StoreLE( at + 8, SAVEFILE_LOG_FORMAT, 4 );
    MArrayUint8StoreLE( at + 16, salt, 8 );
    MArrayUint8StoreLE( at + 24, (uint64_t)base_size, 8 );
    MArrayUint8StoreLE( at + 32, base_header, 8 );
    MArrayUint8StoreLE( at + 56, Fnv1a64( FNV64_OFFSET, at, 56 ), 8 );
}

static void BlockStartStore( uint8_t *at, const journal_header_t *j ) {
    memset( at, 0, SAVEFILE_BLOCK_START_SIZE_LOG );
    memcpy( at, SAVEFILE_BLOCK_SIGNATURE, 8 );
    MArrayUint8StoreLE( at + 8, j->count, 4 );
    MArrayUint8StoreLE( at + 16, (uint64_t)j->body_length, 8 );
    MArrayUint8StoreLE( at + 24, (uint64_t)j->size_before, 8 );
    MArrayUint8StoreLE( at + 32, (uint64_t)j->size_after, 8 );
    MArrayUint8StoreLE( at + 40, j->header_before, 8 );
    MArrayUint8StoreLE( at + 48, j->header_after, 8 );
    MArrayUint8StoreLE( at + 56, j->body_hash, 8 );
}

// The blocks of a log (format 3) that check out, in order, into blocks; false
// when its header does not, or the log does not fit the file as it is.
static bool LogScan( SaveFile *savefile, FILE *journal, const uint8_t *log_header, int64_t journal_size,
                     int64_t file_size, uint64_t file_header_hash, MArray *blocks ) {
    if ( Fnv1a64( FNV64_OFFSET, log_header, 56 ) != MArrayUint8LoadLE( log_header + 56, 8 ) ||
         MArrayUint8LoadLE( log_header + 12, 4 ) != 0 ) {
        return false;
    }
    uint64_t chain = MArrayUint8LoadLE( log_header + 16, 8 );
    int64_t size = (int64_t)MArrayUint8LoadLE( log_header + 24, 8 );
    uint64_t header = MArrayUint8LoadLE( log_header + 32, 8 );
    // The file never shrinks below its last checkpoint.
    if ( file_size < size ) {
        return false;
    }
    bool fits = header == file_header_hash;
    int64_t at = SAVEFILE_JOURNAL_HEADER_SIZE;
    while ( journal_size - at >= SAVEFILE_BLOCK_START_SIZE_LOG ) {
        uint8_t start[ SAVEFILE_BLOCK_START_SIZE_LOG ];
        if ( ! ReadAt( journal, at, start, sizeof( start ) ) || memcmp( start, SAVEFILE_BLOCK_SIGNATURE, 8 ) != 0 ||
             MArrayUint8LoadLE( start + 12, 4 ) != 0 ) {
            break;
        }
        log_block_t block;
        block.at = at;
        journal_header_t *j = &block.j;
        j->format = SAVEFILE_JOURNAL_FORMAT_WORDS;
        j->count = (uint32_t)MArrayUint8LoadLE( start + 8, 4 );
        JournalSpanLoad( start, j );
        const int64_t body_at = at + SAVEFILE_BLOCK_START_SIZE_LOG;
        if ( j->body_length < 0 || j->body_length > journal_size - body_at || j->size_before != size ||
             j->header_before != header || j->size_after < j->size_before ) {
            break;
        }
        uint64_t hash = chain;
        if ( ! JournalWalk( savefile, journal, body_at, j->count, j->body_length, j->size_after, j->format, false,
                            &hash ) ||
             JournalBodyHash( hash, start, 56 ) != j->body_hash ) {
            break;
        }
        if ( MArrayAppend( blocks, &block ) != SUCCESS ) {
            return false;
        }
        chain = j->body_hash;
        size = j->size_after;
        header = j->header_after;
        fits = fits || header == file_header_hash;
        at = body_at + j->body_length;
    }
    return fits;
}

// A journal left by a killed commit or a game that stopped between two
// checkpoints: replayed when it is whole and belongs to this file, else
// dropped. False when a replay could not be written (the file is then
// unusable until a later open finishes it).
static bool JournalReplay( SaveFile *savefile ) {
    FILE *journal = SysFileOpen( MStringText( &savefile->journal_path ), "rb" );
    if ( journal == NULL ) {
        return true;
    }
    uint8_t at[ SAVEFILE_JOURNAL_HEADER_SIZE ];
    uint8_t header[ SAVEFILE_HEADER_SIZE ];
    const int64_t journal_size = SizeOf( journal );
    const int64_t file_size = SizeOf( savefile->handle );
    const bool readable = journal_size >= SAVEFILE_JOURNAL_HEADER_SIZE &&
                          ReadAt( journal, 0, at, SAVEFILE_JOURNAL_HEADER_SIZE ) &&
                          ReadAt( savefile->handle, 0, header, SAVEFILE_HEADER_SIZE );
    const uint64_t header_hash = Fnv1a64( FNV64_OFFSET, header, SAVEFILE_HEADER_SIZE );
    MArray blocks;
    MArrayCreate( &blocks, (int32_t)sizeof( log_block_t ), NULL );
    journal_header_t j;
    if ( readable && memcmp( at, SAVEFILE_JOURNAL_SIGNATURE, 8 ) == 0 &&
         MArrayUint8LoadLE( at + 8, 4 ) == SAVEFILE_LOG_FORMAT ) {
        if ( ! LogScan( savefile, journal, at, journal_size, file_size, header_hash, &blocks ) ) {
            MArrayEmpty( &blocks );
        }
    } else if ( readable && JournalHeaderLoad( at, &j ) && j.body_length == journal_size - SAVEFILE_JOURNAL_HEADER_SIZE &&
                j.size_before <= file_size && file_size <= j.size_after &&
                // What a commit appends travels in its journal: no more can be added.
                j.size_after - file_size <= j.body_length &&
                ( header_hash == j.header_before || header_hash == j.header_after ) ) {
        // A journal of one commit, as earlier builds wrote it.
        uint64_t hash = FNV64_OFFSET;
        if ( JournalWalk( savefile, journal, SAVEFILE_JOURNAL_HEADER_SIZE, j.count, j.body_length, j.size_after, j.format,
                          false, &hash ) &&
             hash == j.body_hash ) {
            const log_block_t block = { 0, j };
            if ( MArrayAppend( &blocks, &block ) != SUCCESS ) {
                MArrayEmpty( &blocks );
            }
        }
    }
    bool usable = true;
    for ( int32_t i = 0; i < blocks.nb_elements && usable; i++ ) {
        const log_block_t *block = &MARRAY_AT( &blocks, log_block_t, i );
        uint64_t unused = 0;
        usable = JournalWalk( savefile, journal, block->at + SAVEFILE_BLOCK_START_SIZE_LOG, block->j.count,
                              block->j.body_length, block->j.size_after, block->j.format, true, &unused );
    }
    if ( usable && blocks.nb_elements > 0 ) {
        usable = Sync( savefile, savefile->handle ) == 0;
    }
    MArrayDestroy( &blocks );
    SysFileClose( journal );
    if ( usable ) {
        SysFileRemove( MStringText( &savefile->journal_path ) );
    }
    return usable;
}

// --- Opening ------------------------------------------------------------------------------

struct savefile_extent_t {
    int64_t offset;
    int64_t length;
};

// Reads a record start and builds the node's subtree; false for a record
// that is not what its parent says it is. A failed child is freed at once.
static bool OpenTreeRecursive( SaveFile *savefile, savefile_node_t *node, int64_t offset, const ucid_t *id,
                               MArray *extents ) {
    uint8_t start[ SAVEFILE_RECORD_START_SIZE ];
    if ( offset < FixedPartSize( savefile ) || offset > savefile->file_size - SAVEFILE_RECORD_START_SIZE ||
         ! ReadAt( savefile->handle, offset, start, SAVEFILE_RECORD_START_SIZE ) ) {
        return false;
    }
    const int32_t size = (int32_t)(uint32_t)MArrayUint8LoadLE( start, 4 );
    const ucid_t stored = { (int16_t)MArrayUint8LoadLE( start + 8, 2 ), (int16_t)MArrayUint8LoadLE( start + 10, 2 ),
                            (int16_t)MArrayUint8LoadLE( start + 12, 2 ), (int16_t)MArrayUint8LoadLE( start + 14, 2 ) };
    if ( MArrayUint8LoadLE( start + 4, 4 ) != SAVEFILE_BLOCK_CHUNK || ! UcidIsEqual( &stored, id ) ||
         size < SAVEFILE_RECORD_START_SIZE || size > savefile->file_size - offset ) {
        return false;
    }
    node->offset = offset;
    node->size = size;
    const savefile_extent_t extent = { offset, size };
    if ( MArrayAppend( extents, &extent ) != SUCCESS ) {
        return false;
    }
    for ( int32_t c = 0; c < 8; c++ ) {
        const int64_t child_offset = (int64_t)MArrayUint8LoadLE( start + 16 + 8 * c, 8 );
        if ( child_offset == 0 ) {
            continue;
        }
        if ( id->m == 0 ) {
            return false;  // a level-0 chunk has no children
        }
        savefile_node_t *child = (savefile_node_t *)TrackedMalloc( sizeof( savefile_node_t ) );
        if ( child == NULL ) {
            return false;
        }
        NodeReset( child );
        const ucid_t child_id = { (int16_t)( 2 * id->cx + ( c & 1 ) ), (int16_t)( 2 * id->cy + ( ( c >> 1 ) & 1 ) ),
                                  (int16_t)( 2 * id->cz + ( ( c >> 2 ) & 1 ) ), (int16_t)( id->m - 1 ) };
        if ( ! OpenTreeRecursive( savefile, child, child_offset, &child_id, extents ) ) {
            NodeFreeChildren( child );
            TrackedFree( child );
            return false;
        }
        node->children[ c ] = child;
    }
    return true;
}

static int CompareExtents( const void *a, const void *b ) {
    const int64_t oa = ( (const savefile_extent_t *)a )->offset;
    const int64_t ob = ( (const savefile_extent_t *)b )->offset;
    return oa < ob ? -1 : oa > ob ? 1 : 0;
}

// The catalog block and its entries: inside the file, and no block (record,
// catalog, free block) overlapping another.
static bool OpenCatalog( SaveFile *savefile, MArray *extents ) {
    const int64_t offset = HeaderCatalogOffset( savefile->header );
    uint8_t start[ 8 ];
    if ( offset < FixedPartSize( savefile ) || offset > savefile->file_size - 8 ||
         ! ReadAt( savefile->handle, offset, start, 8 ) ) {
        return false;
    }
    const int32_t size = (int32_t)(uint32_t)MArrayUint8LoadLE( start, 4 );
    const int32_t kind = (int32_t)(uint32_t)MArrayUint8LoadLE( start + 4, 4 );
    if ( kind != SAVEFILE_BLOCK_CATALOG || size < 8 || ( size - 8 ) % SAVEFILE_CATALOG_ENTRY_SIZE != 0 ||
         size > savefile->file_size - offset ) {
        return false;
    }
    savefile->catalog_size = size;
    savefile->catalog_kind = kind;
    const savefile_extent_t catalog = { offset, size };
    if ( MArrayAppend( extents, &catalog ) != SUCCESS ) {
        return false;
    }
    M_ASSERT( MArrayIsEmpty( &savefile->garbage_entries ) );
    const int32_t n = ( size - 8 ) / SAVEFILE_CATALOG_ENTRY_SIZE;
    // n is bounded by the bytes the file holds, checked above.
    if ( n > 0 ) {
        if ( MArraySetSize( &savefile->load_buffer, size - 8 ) != SUCCESS ||
             ! ReadAt( savefile->handle, offset + 8, savefile->load_buffer.elements, size - 8 ) ||
             MArraySetSize( &savefile->garbage_entries, n ) != SUCCESS ) {
            return false;
        }
    }
    const uint8_t *bytes = (const uint8_t *)savefile->load_buffer.elements;
    for ( int32_t i = 0; i < n; i++ ) {
        const uint8_t *e = bytes + SAVEFILE_CATALOG_ENTRY_SIZE * i;
        const savefile_free_entry_t entry = { (int64_t)MArrayUint8LoadLE( e, 8 ),
                                              (uint32_t)MArrayUint8LoadLE( e + 8, 4 ) };
        if ( entry.offset < FixedPartSize( savefile ) || entry.length < 8 ||
             entry.offset > savefile->file_size - (int64_t)entry.length ) {
            return false;
        }
        const savefile_extent_t extent = { entry.offset, entry.length };
        if ( MArrayAppend( &savefile->garbage_entries, &entry ) != SUCCESS || MArrayAppend( extents, &extent ) != SUCCESS ) {
            return false;
        }
    }
    qsort( extents->elements, (size_t)extents->nb_elements, sizeof( savefile_extent_t ), CompareExtents );
    for ( int32_t i = 1; i < extents->nb_elements; i++ ) {
        const savefile_extent_t *previous = &MARRAY_AT( extents, savefile_extent_t, i - 1 );
        if ( previous->offset + previous->length > MARRAY_AT( extents, savefile_extent_t, i ).offset ) {
            return false;
        }
    }
    return true;
}

static bool OpenTreeAndCatalog( SaveFile *savefile, MArray *extents ) {
    // The header as the replay of a journal left it: a journal that checks
    // out in itself may still carry another layout.
    if ( ! ReadAt( savefile->handle, 0, savefile->header, SAVEFILE_HEADER_SIZE ) ||
         ! HeaderMatches( savefile->header, &savefile->configuration ) ) {
        return false;
    }
    const world_sizes_t *c = &savefile->configuration;
    const int32_t table_bytes = 8 * c->nb_top;
    if ( MArraySetSize( &savefile->load_buffer, table_bytes ) != SUCCESS ||
         ! ReadAt( savefile->handle, SAVEFILE_HEADER_SIZE, savefile->load_buffer.elements, table_bytes ) ) {
        return false;
    }
    int64_t offsets[ 64 ];
    M_ASSERT( c->nb_top <= 64 );
    for ( int32_t i = 0; i < c->nb_top; i++ ) {
        offsets[ i ] = (int64_t)MArrayUint8LoadLE( (const uint8_t *)savefile->load_buffer.elements + 8 * i, 8 );
    }
    for ( int32_t cz = 0; cz < c->top_z; cz++ ) {
        for ( int32_t cy = 0; cy < c->top_y; cy++ ) {
            for ( int32_t cx = 0; cx < c->top_x; cx++ ) {
                const int32_t i = TopIndex( savefile, cx, cy, cz );
                if ( offsets[ i ] == 0 ) {
                    continue;
                }
                const ucid_t id = { (int16_t)cx, (int16_t)cy, (int16_t)cz, (int16_t)c->nb_levels };
                if ( ! OpenTreeRecursive( savefile, &savefile->tree[ i ], offsets[ i ], &id, extents ) ) {
                    return false;
                }
            }
        }
    }
    return OpenCatalog( savefile, extents );
}

int32_t SaveFileOpenExisting( SaveFile *savefile, const MString *games_folder, const world_sizes_t *configuration,
                              bool *exists, bool *ok ) {
    *exists = false;
    *ok = false;
    M_ASSERT( savefile->handle == NULL );
    if ( BuildPaths( savefile, games_folder ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    savefile->failed = false;
    savefile->keep_journal = false;
    savefile->writing_new = false;
    savefile->handle = SysFileOpen( MStringText( &savefile->path ), "r+b" );
    if ( savefile->handle == NULL ) {
        return SUCCESS;
    }
    *exists = true;
    // A new game killed before its first commit left its file behind.
    SysFileRemove( MStringText( &savefile->new_path ) );
    uint8_t header[ SAVEFILE_HEADER_SIZE ];
    // A file of another world layout is refused before anything, the
    // journal's replay included, can change it.
    if ( ! ReadAt( savefile->handle, 0, header, SAVEFILE_HEADER_SIZE ) || ! HeaderMatches( header, configuration ) ||
         configuration->nb_top > 64 ) {
        CloseQuietly( savefile );
        return SUCCESS;
    }
    if ( SaveFileConfigure( savefile, configuration ) != SUCCESS ) {
        CloseQuietly( savefile );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ! JournalReplay( savefile ) ) {
        CloseQuietly( savefile );
        return SUCCESS;
    }
    savefile->file_size = SizeOf( savefile->handle );
    MArray extents;
    MArrayCreate( &extents, (int32_t)sizeof( savefile_extent_t ), NULL );
    const bool usable = savefile->file_size >= FixedPartSize( savefile ) && OpenTreeAndCatalog( savefile, &extents );
    MArrayDestroy( &extents );
    if ( ! usable ) {
        CloseQuietly( savefile );
        return SUCCESS;
    }
    savefile->committed_size = savefile->file_size;
    memcpy( savefile->committed_header, savefile->header, SAVEFILE_HEADER_SIZE );
    savefile->garbage_dirty = 0;
    RunReset( savefile );
    CommittedFreeTake( savefile );
    *ok = true;
    return SUCCESS;
}

// --- Closing --------------------------------------------------------------------------------

// Drops the run's block: the save file keeps its last commit. The commits
// of the log before it are folded in first when the file can be synced;
// else the log stays for the next open, which stops at the dropped block.
static void AbandonRun( SaveFile *savefile ) {
    if ( savefile->journal != NULL ) {
        SysFileClose( savefile->journal );
        savefile->journal = NULL;
    }
    if ( savefile->file_unsynced && ! savefile->keep_journal ) {
        savefile->keep_journal = Sync( savefile, savefile->handle ) != 0;
        savefile->file_unsynced = savefile->keep_journal;
    }
    // A journal that a later open must finish is never dropped.
    if ( ! savefile->keep_journal ) {
        SysFileRemove( MStringText( &savefile->journal_path ) );
    }
    savefile->journal_block_at = SAVEFILE_JOURNAL_HEADER_SIZE;
    RunReset( savefile );
    savefile->failed = true;
}

void SaveFileClose2( SaveFile *savefile ) {
    // An uncommitted run (and the dirty catalog that is part of it) is
    // dropped with its block: the file keeps its last commit. Save and quit
    // is a checkpoint: the file is synced before its log goes.
    const bool had_handle = savefile->handle != NULL;
    const bool never_committed = savefile->writing_new;
    if ( had_handle && savefile->file_unsynced && ! savefile->keep_journal ) {
        savefile->keep_journal = Sync( savefile, savefile->handle ) != 0;
        savefile->file_unsynced = savefile->keep_journal;
        CommitStage( savefile, SAVEFILE_STAGE_CHECKPOINT_SYNCED );
    }
    const bool journal_pending = savefile->keep_journal;
    CloseQuietly( savefile );
    if ( had_handle ) {
        if ( never_committed ) {
            SysFileRemove( MStringText( &savefile->new_path ) );
        }
        // A made commit that could not be copied in waits for the next open.
        if ( ! journal_pending ) {
            SysFileRemove( MStringText( &savefile->journal_path ) );
        }
    }
    savefile->writing_new = false;
    savefile->keep_journal = false;
}

void SaveFileClose( SaveFile *savefile ) {
    MutexLock( MUTEX_SAVER_FILE_ACCESS );
    SaveFileClose2( savefile );
    MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
}

void SaveFileDestroy( SaveFile *savefile ) {
    MutexLock( MUTEX_SAVER_FILE_ACCESS );
    SaveFileClose2( savefile );
    MArrayDestroy( &savefile->garbage_entries );
    MArrayDestroy( &savefile->save_buffer );
    MArrayDestroy( &savefile->load_buffer );
    MArrayDestroy( &savefile->journal_entries );
    MArrayDestroy( &savefile->journal_held );
    MArrayDestroy( &savefile->committed_free );
    MArrayDestroy( &savefile->journaled_in_free );
    MArrayDestroy( &savefile->pending_writes );
    MArrayDestroy( &savefile->pending_bytes );
    MStringDestroy( &savefile->path );
    MStringDestroy( &savefile->journal_path );
    MStringDestroy( &savefile->new_path );
    MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
    SaveFileInit( savefile );
}

// --- The run's writes ---------------------------------------------------------------------

static bool Overlaps( int64_t offset, int64_t end, const savefile_free_entry_t *e ) {
    return offset < e->offset + (int64_t)e->length && e->offset < end;
}

// Whether bytes [offset, end) lie where the last commit reads nothing: past
// its end or inside one free block of its catalog. (Adjacent free blocks are
// merged in the catalog, so one block is enough.)
static bool InCommittedFree( const SaveFile *savefile, int64_t offset, int64_t end ) {
    if ( offset >= savefile->committed_size ) {
        return true;
    }
    const MArray *free = &savefile->committed_free;
    for ( int32_t i = 0; i < free->nb_elements; i++ ) {
        const savefile_free_entry_t *e = &MARRAY_AT( free, savefile_free_entry_t, i );
        if ( e->offset <= offset && end <= e->offset + (int64_t)e->length ) {
            return true;
        }
    }
    return false;
}

static bool TouchesCommittedFree( const SaveFile *savefile, int64_t offset, int64_t end ) {
    if ( end > savefile->committed_size ) {
        return true;
    }
    const MArray *free = &savefile->committed_free;
    for ( int32_t i = 0; i < free->nb_elements; i++ ) {
        if ( Overlaps( offset, end, &MARRAY_AT( free, savefile_free_entry_t, i ) ) ) {
            return true;
        }
    }
    return false;
}

// A write may go straight into the file when the last commit does not read
// those bytes and no journaled write of the run covers them: the journal is
// copied in after the direct bytes, so an earlier journaled write there
// would come back over a later direct one.
static bool WritesDirectly( const SaveFile *savefile, int64_t offset, int64_t end ) {
    if ( savefile->journal_everything || ! InCommittedFree( savefile, offset, end ) ) {
        return false;
    }
    const MArray *journaled = &savefile->journaled_in_free;
    for ( int32_t i = 0; i < journaled->nb_elements; i++ ) {
        if ( Overlaps( offset, end, &MARRAY_AT( journaled, savefile_free_entry_t, i ) ) ) {
            return false;
        }
    }
    return true;
}

// Writes the held bytes the journal file does not have yet; the memory keeps
// them for the commit's copy.
static bool JournalSend( SaveFile *savefile ) {
    MArray *held = &savefile->journal_held;
    const int64_t count = held->nb_elements - savefile->journal_held_sent;
    if ( count > 0 && ! WriteAt( savefile->journal, savefile->journal_held_at + savefile->journal_held_sent,
                                 (const uint8_t *)held->elements + savefile->journal_held_sent, count ) ) {
        return false;
    }
    savefile->journal_held_sent = held->nb_elements;
    return true;
}

// The held body to the journal file (which then holds the body up to
// journal_held_at), and the memory given up: the commit reads those entries
// back from the journal.
static bool JournalSpill( SaveFile *savefile ) {
    if ( ! JournalSend( savefile ) ) {
        return false;
    }
    savefile->journal_held_at += savefile->journal_held.nb_elements;
    savefile->journal_held_sent = 0;
    MArrayEmpty( &savefile->journal_held );
    return true;
}

// A write into the save file that skips the seek (and with it the flush of
// the C runtime's buffer) when it continues the previous one, so that a
// record's start and payload, or a run of journaled entries, leave in one
// system write. handle_at is -1 when the position is not known.
static bool WriteOn( SaveFile *savefile, int64_t offset, const void *bytes, int64_t count ) {
    if ( offset != savefile->handle_at ) {
        savefile->handle_at = -1;
        if ( SysFileSeek( savefile->handle, offset, SYS_FILE_SEEK_SET ) != 0 ) {
            return false;
        }
    }
    if ( count > 0 && SysFileWrite( savefile->handle, bytes, (size_t)count ) != (size_t)count ) {
        savefile->handle_at = -1;
        return false;
    }
    savefile->handle_at = offset + count;
    return true;
}

// A write of the run takes its bytes away from the held ones it covers: the
// later write wins, as it would on the disk. A held write that the new one
// splits keeps its two ends (the second as an entry of its own).
static bool PendingTrim( SaveFile *savefile, int64_t offset, int64_t end ) {
    MArray *pending = &savefile->pending_writes;
    const int32_t count = pending->nb_elements;
    for ( int32_t i = 0; i < count; i++ ) {
        savefile_journal_entry_t *e = &MARRAY_AT( pending, savefile_journal_entry_t, i );
        const int64_t e_end = e->offset + e->length;
        if ( e->length == 0 || e_end <= offset || end <= e->offset ) {
            continue;
        }
        if ( offset > e->offset && end < e_end ) {
            const savefile_journal_entry_t tail = { end, e_end - end, e->journal_position + ( end - e->offset ) };
            e->length = offset - e->offset;
            if ( MArrayAppend( pending, &tail ) != SUCCESS ) {
                return false;
            }
            continue;
        }
        if ( offset <= e->offset ) {
            const int64_t cut = ( end < e_end ? end : e_end ) - e->offset;
            e->offset += cut;
            e->journal_position += cut;
            e->length -= cut;
        } else {
            e->length = offset - e->offset;
        }
    }
    return true;
}

// Holds one small write at the write position until the commit (see
// pending_writes). A failure fails the save file.
static bool RunWriteLater( SaveFile *savefile, const void *bytes, int64_t count ) {
    if ( savefile->failed || savefile->handle == NULL ) {
        return false;
    }
    const savefile_journal_entry_t entry = { savefile->position, count, savefile->pending_bytes.nb_elements };
    if ( ! PendingTrim( savefile, savefile->position, savefile->position + count ) ||
         MArrayAppendMany( &savefile->pending_bytes, bytes, (int32_t)count ) != SUCCESS ||
         MArrayAppend( &savefile->pending_writes, &entry ) != SUCCESS ) {
        AbandonRun( savefile );
        return false;
    }
    savefile->position += count;
    if ( savefile->position > savefile->file_size ) {
        savefile->file_size = savefile->position;
    }
    savefile->run_wrote = true;
    return true;
}

// A salt no earlier log of this folder has used: the clock, the record's
// place and the last chain, mixed.
static uint64_t NewSalt( const SaveFile *savefile ) {
    const uint64_t parts[ 3 ] = { (uint64_t)std::chrono::system_clock::now().time_since_epoch().count(),
                                  (uint64_t)(uintptr_t)savefile, savefile->journal_chain };
    return Fnv1a64( FNV64_OFFSET ^ savefile->journal_salt, (const uint8_t *)parts, sizeof( parts ) );
}

// The log starts again from the file as the last commit left it, under a new
// salt: its header is written, not synced (the next block's sync takes it).
static bool LogStart( SaveFile *savefile ) {
    savefile->journal_salt = NewSalt( savefile );
    savefile->journal_chain = savefile->journal_salt;
    savefile->journal_block_at = SAVEFILE_JOURNAL_HEADER_SIZE;
    uint8_t at[ SAVEFILE_JOURNAL_HEADER_SIZE ];
    LogHeaderStore( at, savefile->journal_salt, savefile->committed_size,
                    Fnv1a64( FNV64_OFFSET, savefile->committed_header, SAVEFILE_HEADER_SIZE ) );
    return WriteAt( savefile->journal, 0, at, sizeof( at ) );
}

// Appends one write at the write position to the run's block, and also
// straight into the file where the last commit reads nothing (always into a
// new game's file, which nobody reads before its first commit, and which
// keeps no log). A failure fails the save file.
static bool RunWrite( SaveFile *savefile, const void *bytes, int64_t count ) {
    if ( savefile->failed || savefile->handle == NULL ) {
        return false;
    }
    const int64_t end = savefile->position + count;
    if ( count > 0 && ! PendingTrim( savefile, savefile->position, end ) ) {
        AbandonRun( savefile );
        return false;
    }
    const bool direct = savefile->writing_new || ( count > 0 && WritesDirectly( savefile, savefile->position, end ) );
    if ( direct ) {
        if ( ! WriteOn( savefile, savefile->position, bytes, count ) ) {
            AbandonRun( savefile );
            return false;
        }
        savefile->run_direct = true;
    }
    if ( ! savefile->writing_new ) {
        if ( ! direct && count > 0 && TouchesCommittedFree( savefile, savefile->position, end ) ) {
            const savefile_free_entry_t range = { savefile->position, (uint32_t)count };
            if ( MArrayAppend( &savefile->journaled_in_free, &range ) != SUCCESS ) {
                AbandonRun( savefile );
                return false;
            }
        }
        if ( savefile->journal == NULL ) {
            savefile->journal = SysFileOpen( MStringText( &savefile->journal_path ), "w+b" );
            if ( savefile->journal == NULL || ! LogStart( savefile ) ) {
                AbandonRun( savefile );
                return false;
            }
            // The first write of the log's first block: nothing is held yet.
            savefile->journal_held_at = savefile->journal_block_at + SAVEFILE_BLOCK_START_SIZE_LOG;
            savefile->journal_hash = savefile->journal_chain;
        }
        uint8_t start[ 16 ];
        MArrayUint8StoreLE( start, (uint64_t)savefile->position, 8 );
        MArrayUint8StoreLE( start + 8, (uint64_t)count, 4 );
        MArrayUint8StoreLE( start + 12, 0, 4 );
        const savefile_journal_entry_t entry = {
            savefile->position, count,
            savefile->journal_block_at + SAVEFILE_BLOCK_START_SIZE_LOG + savefile->journal_body_length + 16 };
        // The body gathers in memory and reaches the log in a few large
        // writes; the commit copies what is still there into the file
        // without reading the log back.
        MArray *held = &savefile->journal_held;
        if ( held->nb_elements > 0 && (int64_t)held->nb_elements + 16 + count > SAVEFILE_JOURNAL_HELD_MAX ) {
            if ( ! JournalSpill( savefile ) ) {
                AbandonRun( savefile );
                return false;
            }
        }
        bool kept = false;
        if ( direct && count >= SAVEFILE_LOG_THROUGH ) {
            // A payload already in the file is not held for the copy: it goes
            // on to the log from the caller's bytes, after what is held.
            kept = JournalSpill( savefile ) && WriteAt( savefile->journal, entry.journal_position - 16, start, 16 ) &&
                   SysFileWrite( savefile->journal, bytes, (size_t)count ) == (size_t)count;
            savefile->journal_held_at = entry.journal_position + count;
        } else if ( 16 + count <= SAVEFILE_JOURNAL_HELD_MAX ) {
            kept = MArrayAppendMany( held, start, 16 ) == SUCCESS &&
                   ( count == 0 || MArrayAppendMany( held, bytes, (int32_t)count ) == SUCCESS );
        } else {
            // Too large to hold: straight to the log (nothing is held now).
            kept = WriteAt( savefile->journal, entry.journal_position - 16, start, 16 ) &&
                   SysFileWrite( savefile->journal, bytes, (size_t)count ) == (size_t)count;
            savefile->journal_held_at = entry.journal_position + count;
        }
        if ( ! kept || ( ! direct && MArrayAppend( &savefile->journal_entries, &entry ) != SUCCESS ) ) {
            AbandonRun( savefile );
            return false;
        }
        if ( ! direct ) {
            savefile->late_bytes += 16 + count;
        }
        savefile->journal_hash = JournalBodyHash( savefile->journal_hash, start, 16 );
        savefile->journal_hash = JournalBodyHash( savefile->journal_hash, (const uint8_t *)bytes, count );
        savefile->journal_body_length += 16 + count;
        savefile->journal_entry_count++;
    }
    savefile->position += count;
    if ( savefile->position > savefile->file_size ) {
        savefile->file_size = savefile->position;
    }
    savefile->run_wrote = true;
    return true;
}

static bool RunWriteBlockStart( SaveFile *savefile, int64_t offset, uint32_t length, int32_t kind ) {
    uint8_t start[ 8 ];
    MArrayUint8StoreLE( start, length, 4 );
    MArrayUint8StoreLE( start + 4, (uint32_t)kind, 4 );
    savefile->position = offset;
    return RunWriteLater( savefile, start, 8 );
}

static int ComparePending( const void *a, const void *b ) {
    const int64_t x = ( (const savefile_journal_entry_t *)a )->offset;
    const int64_t y = ( (const savefile_journal_entry_t *)b )->offset;
    return x < y ? -1 : ( x > y ? 1 : 0 );
}

// The held writes, which no longer overlap, in file order; runs of them that
// touch are written together.
static bool RunFlushPending( SaveFile *savefile ) {
    MArray *pending = &savefile->pending_writes;
    if ( pending->nb_elements == 0 ) {
        return true;
    }
    qsort( pending->elements, (size_t)pending->nb_elements, sizeof( savefile_journal_entry_t ), ComparePending );
    // The writes below trim nothing: the list is emptied first, and the bytes
    // are gathered into the save buffer, which no chunk uses at the commit.
    MArray *joined = &savefile->save_buffer;
    const int32_t count = pending->nb_elements;
    pending->nb_elements = 0;
    bool written = true;
    for ( int32_t i = 0; i < count && written; ) {
        const savefile_journal_entry_t *first = &MARRAY_AT( pending, savefile_journal_entry_t, i );
        MArrayEmpty( joined );
        int64_t end = first->offset;
        int32_t j = i;
        for ( ; j < count; j++ ) {
            const savefile_journal_entry_t *e = &MARRAY_AT( pending, savefile_journal_entry_t, j );
            if ( e->length == 0 ) {
                continue;
            }
            if ( e->offset != end && joined->nb_elements > 0 ) {
                break;
            }
            if ( joined->nb_elements == 0 ) {
                end = e->offset;
            }
            if ( MArrayAppendMany( joined, (const uint8_t *)savefile->pending_bytes.elements + e->journal_position,
                                   (int32_t)e->length ) != SUCCESS ) {
                written = false;
                break;
            }
            end += e->length;
        }
        if ( written && joined->nb_elements > 0 ) {
            savefile->position = end - joined->nb_elements;
            written = RunWrite( savefile, joined->elements, joined->nb_elements );
        }
        i = j;
    }
    MArrayEmpty( &savefile->pending_bytes );
    MArrayEmpty( joined );
    if ( ! written && ! savefile->failed ) {
        AbandonRun( savefile );
    }
    return written;
}

static int32_t Savefile_FlushGarbageCatalogIfDirty( SaveFile *savefile );

void SaveFileCommit( SaveFile *savefile, bool *ok ) {
    *ok = false;
    if ( savefile->failed || savefile->handle == NULL ) {
        return;
    }
    if ( ! savefile->run_wrote && ! savefile->writing_new &&
         memcmp( savefile->header, savefile->committed_header, SAVEFILE_HEADER_SIZE ) == 0 ) {
        *ok = true;
        return;
    }
    // The catalog and the held writes once each, then the header last: a
    // replay that stopped half-way is recognised by the header it has not
    // written yet.
    if ( Savefile_FlushGarbageCatalogIfDirty( savefile ) != SUCCESS || ! RunFlushPending( savefile ) ) {
        if ( ! savefile->failed ) {
            AbandonRun( savefile );
        }
        return;
    }
    savefile->position = 0;
    if ( ! RunWrite( savefile, savefile->header, SAVEFILE_HEADER_SIZE ) ) {
        return;
    }
    if ( savefile->writing_new ) {
        if ( Sync( savefile, savefile->handle ) != 0 ||
             SysFileRename( MStringText( &savefile->new_path ), MStringText( &savefile->path ) ) != 0 ) {
            AbandonRun( savefile );
            return;
        }
        // The old game's journal, if any, can never be replayed now.
        SysFileRemove( MStringText( &savefile->journal_path ) );
        savefile->writing_new = false;
    } else {
        CommitStage( savefile, SAVEFILE_STAGE_BLOCK_READY );
        journal_header_t j;
        j.count = savefile->journal_entry_count;
        j.body_length = savefile->journal_body_length;
        j.size_before = savefile->committed_size;
        j.size_after = savefile->file_size;
        j.header_before = Fnv1a64( FNV64_OFFSET, savefile->committed_header, SAVEFILE_HEADER_SIZE );
        j.header_after = Fnv1a64( FNV64_OFFSET, savefile->header, SAVEFILE_HEADER_SIZE );
        j.body_hash = 0;
        uint8_t at[ SAVEFILE_BLOCK_START_SIZE_LOG ];
        BlockStartStore( at, &j );
        j.body_hash = JournalBodyHash( savefile->journal_hash, at, 56 );
        BlockStartStore( at, &j );
        // The held body stays in memory for the copy below.
        const int64_t held_from = savefile->journal_held_at;
        const uint8_t *held = (const uint8_t *)savefile->journal_held.elements;
        // The one sync of the commit.
        if ( ! JournalSend( savefile ) || ! WriteAt( savefile->journal, savefile->journal_block_at, at, sizeof( at ) ) ||
             Sync( savefile, savefile->journal ) != 0 ) {
            AbandonRun( savefile );
            return;
        }
        CommitStage( savefile, SAVEFILE_STAGE_JOURNAL_SYNCED );
        savefile->journal_block_at += SAVEFILE_BLOCK_START_SIZE_LOG + j.body_length;
        savefile->journal_chain = j.body_hash;
        savefile->file_unsynced = true;
        // From here on the commit is made: a failure leaves the log for the
        // next open to finish.
        uint8_t *buffer = CopyBuffer( savefile );
        bool applied = buffer != NULL;
        savefile->handle_at = -1;
        for ( int32_t i = 0; applied && i < savefile->journal_entries.nb_elements; i++ ) {
            const savefile_journal_entry_t *e = &MARRAY_AT( &savefile->journal_entries, savefile_journal_entry_t, i );
            if ( e->journal_position >= held_from ) {
                applied = WriteOn( savefile, e->offset, held + ( e->journal_position - held_from ), e->length );
                continue;
            }
            for ( int64_t done = 0; applied && done < e->length; ) {
                const int64_t step = e->length - done < SAVEFILE_COPY_STEP ? e->length - done : SAVEFILE_COPY_STEP;
                applied = ReadAt( savefile->journal, e->journal_position + done, buffer, step ) &&
                          WriteOn( savefile, e->offset + done, buffer, step );
                done += step;
            }
        }
        // To the system, not the disk: a reader of the file sees the commit.
        if ( ! applied || SysFileFlush( savefile->handle ) != 0 ) {
            SysFileClose( savefile->journal );
            savefile->journal = NULL;
            RunReset( savefile );
            savefile->failed = true;
            savefile->keep_journal = true;
            return;
        }
        CommitStage( savefile, SAVEFILE_STAGE_COPIED );
    }
    savefile->committed_size = savefile->file_size;
    memcpy( savefile->committed_header, savefile->header, SAVEFILE_HEADER_SIZE );
    RunReset( savefile );
    CommittedFreeTake( savefile );
    if ( savefile->journal != NULL && savefile->journal_block_at >= savefile->checkpoint_bytes ) {
        SaveFileCheckpoint( savefile, ok );
        return;
    }
    *ok = true;
}

void SaveFileCheckpoint( SaveFile *savefile, bool *ok ) {
    *ok = false;
    if ( savefile->failed || savefile->handle == NULL ) {
        return;
    }
    M_ASSERT( ! savefile->run_wrote );
    if ( savefile->file_unsynced ) {
        if ( Sync( savefile, savefile->handle ) != 0 ) {
            // The log keeps every commit since the last checkpoint.
            if ( savefile->journal != NULL ) {
                SysFileClose( savefile->journal );
                savefile->journal = NULL;
            }
            savefile->failed = true;
            savefile->keep_journal = true;
            return;
        }
        savefile->file_unsynced = false;
    }
    CommitStage( savefile, SAVEFILE_STAGE_CHECKPOINT_SYNCED );
    if ( savefile->journal != NULL ) {
        if ( ! LogStart( savefile ) || SysFileFlush( savefile->journal ) != 0 ) {
            // The file is synced: the old log redoes nothing it lacks.
            SysFileClose( savefile->journal );
            savefile->journal = NULL;
            SysFileRemove( MStringText( &savefile->journal_path ) );
            savefile->journal_block_at = SAVEFILE_JOURNAL_HEADER_SIZE;
        }
        RunReset( savefile );
    }
    CommitStage( savefile, SAVEFILE_STAGE_CHECKPOINT_DONE );
    *ok = true;
}

// --- Allocation -----------------------------------------------------------------------------

int32_t Savefile_Allocate( SaveFile *savefile, int32_t size, bool allow_exact ) {
    MArray *entries = &savefile->garbage_entries;
    int32_t best = -1;
    for ( int32_t i = 0; i < entries->nb_elements; i++ ) {
        const uint64_t length = MARRAY_AT( entries, savefile_free_entry_t, i ).length;
        // A rest of 1 to 7 bytes could not carry its own free-block start.
        const bool fits = ( allow_exact && length == (uint64_t)size ) || length >= (uint64_t)size + 8;
        if ( fits && ( best < 0 || length < MARRAY_AT( entries, savefile_free_entry_t, best ).length ) ) {
            best = i;
        }
    }
    if ( best < 0 ) {
        savefile->position = savefile->file_size;
        return SUCCESS;
    }
    savefile_free_entry_t *entry = &MARRAY_AT( entries, savefile_free_entry_t, best );
    const int64_t chosen = entry->offset;
    if ( entry->length == (uint32_t)size ) {
        MArrayRemoveRange( entries, best, best );
    } else {
        entry->offset += size;
        entry->length -= (uint32_t)size;
        if ( ! RunWriteBlockStart( savefile, entry->offset, entry->length, SAVEFILE_BLOCK_FREE ) ) {
            return 1;
        }
    }
    savefile->position = chosen;
    savefile->garbage_dirty = 1;
    return SUCCESS;
}

int32_t Savefile_FreeLocation( SaveFile *savefile, uint32_t length, int64_t offset, bool *ok ) {
    *ok = false;
    savefile->garbage_dirty = 1;
    MArray *entries = &savefile->garbage_entries;
    int32_t before = -1;
    int32_t after = -1;
    for ( int32_t i = 0; i < entries->nb_elements; i++ ) {
        const savefile_free_entry_t *e = &MARRAY_AT( entries, savefile_free_entry_t, i );
        if ( e->offset + (int64_t)e->length == offset ) {
            before = i;
        }
        if ( e->offset == offset + (int64_t)length ) {
            after = i;
        }
    }
    // A merged block must still fit its uint32 length.
    const uint64_t merged = (uint64_t)length + ( before >= 0 ? MARRAY_AT( entries, savefile_free_entry_t, before ).length : 0 ) +
                            ( after >= 0 ? MARRAY_AT( entries, savefile_free_entry_t, after ).length : 0 );
    if ( merged > UINT32_MAX ) {
        before = -1;
        after = -1;
    }
    int32_t result;
    if ( before < 0 && after < 0 ) {
        const savefile_free_entry_t entry = { offset, length };
        if ( MArrayAppend( entries, &entry ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        result = entries->nb_elements - 1;
    } else if ( before < 0 ) {
        savefile_free_entry_t *e = &MARRAY_AT( entries, savefile_free_entry_t, after );
        e->offset = offset;
        e->length += length;
        result = after;
    } else if ( after < 0 ) {
        MARRAY_AT( entries, savefile_free_entry_t, before ).length += length;
        result = before;
    } else {
        MARRAY_AT( entries, savefile_free_entry_t, before ).length +=
            length + MARRAY_AT( entries, savefile_free_entry_t, after ).length;
        MArrayRemoveRange( entries, after, after );
        result = after < before ? before - 1 : before;
    }
    const savefile_free_entry_t *e = &MARRAY_AT( entries, savefile_free_entry_t, result );
    *ok = RunWriteBlockStart( savefile, e->offset, e->length, SAVEFILE_BLOCK_FREE );
    return SUCCESS;
}

static int32_t Savefile_FlushGarbageCatalogIfDirty( SaveFile *savefile ) {
    if ( ! savefile->garbage_dirty ) {
        return SUCCESS;
    }
    const MArray *entries = &savefile->garbage_entries;
    MArray *bytes = &savefile->load_buffer;
    MArrayEmpty( bytes );
    if ( MArrayUint8AppendInt32( bytes, 8 + SAVEFILE_CATALOG_ENTRY_SIZE * entries->nb_elements ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, SAVEFILE_BLOCK_CATALOG ) != SUCCESS ) {
        return 1;
    }
    for ( int32_t i = 0; i < entries->nb_elements; i++ ) {
        const savefile_free_entry_t *e = &MARRAY_AT( entries, savefile_free_entry_t, i );
        if ( MArrayUint8AppendUint64( bytes, (uint64_t)e->offset ) != SUCCESS ||
             MArrayUint8AppendUint32( bytes, e->length ) != SUCCESS || MArrayUint8AppendInt32( bytes, 0 ) != SUCCESS ) {
            return 1;
        }
    }
    savefile->position = HeaderCatalogOffset( savefile->header );
    if ( ! RunWrite( savefile, bytes->elements, bytes->nb_elements ) ) {
        return 1;
    }
    savefile->garbage_dirty = 0;
    return SUCCESS;
}

// --- Records ------------------------------------------------------------------------------

static int32_t Savefile_UpdateChunk( SaveFile *savefile, int32_t size, const ucid_t *ucid, savefile_node_t *node,
                                     bool relocate, savefile_node_t *parent, int32_t child_index ) {
    M_ASSERT( size != 0 );
    if ( relocate ) {
        // Only the journal sees this free: the old record stays in the file
        // until the run commits its replacement.
        bool freed = false;
        const int32_t res = Savefile_FreeLocation( savefile, (uint32_t)node->size, node->offset, &freed );
        M_ASSERT( ! res );
        if ( ! freed ) {
            return 1;
        }
    }
    if ( Savefile_Allocate( savefile, size, true ) != SUCCESS ) {
        return 1;
    }
    node->offset = savefile->position;
    node->size = size;
    uint8_t start[ SAVEFILE_RECORD_START_SIZE ];
    MArrayUint8StoreLE( start, (uint32_t)size, 4 );
    MArrayUint8StoreLE( start + 4, SAVEFILE_BLOCK_CHUNK, 4 );
    MArrayUint8StoreLE( start + 8, (uint16_t)ucid->cx, 2 );
    MArrayUint8StoreLE( start + 10, (uint16_t)ucid->cy, 2 );
    MArrayUint8StoreLE( start + 12, (uint16_t)ucid->cz, 2 );
    MArrayUint8StoreLE( start + 14, (uint16_t)ucid->m, 2 );
    for ( int32_t c = 0; c < 8; c++ ) {
        const savefile_node_t *child = node->children[ c ];
        MArrayUint8StoreLE( start + 16 + 8 * c, child != NULL ? (uint64_t)child->offset : 0, 8 );
    }
    if ( ! RunWrite( savefile, start, sizeof( start ) ) ) {
        return 1;
    }
    if ( parent != NULL ) {
        uint8_t pointer[ 8 ];
        MArrayUint8StoreLE( pointer, (uint64_t)node->offset, 8 );
        savefile->position = parent->offset + 16 + 8 * child_index;
        if ( ! RunWriteLater( savefile, pointer, 8 ) ) {
            return 1;
        }
    } else {
        const int32_t count = savefile->configuration.nb_top;
        uint8_t table[ 8 * 64 ];
        M_ASSERT( count <= 64 );
        for ( int32_t i = 0; i < count; i++ ) {
            MArrayUint8StoreLE( table + 8 * i, (uint64_t)savefile->tree[ i ].offset, 8 );
        }
        savefile->position = SAVEFILE_HEADER_SIZE;
        if ( ! RunWriteLater( savefile, table, 8 * count ) ) {
            return 1;
        }
    }
    return SUCCESS;
}

int32_t Savefile_FindOrCreateChunk( SaveFile *savefile, int16_t cx, int16_t cy, int16_t cz, int16_t m, int32_t size,
                                    savefile_node_t **node_out ) {
    const int32_t levels = savefile->configuration.nb_levels;
    const ucid_t ucid = { cx, cy, cz, m };
    savefile_node_t *parent = NULL;
    savefile_node_t *node;
    int32_t child_index = -1;
    if ( m == levels ) {
        node = &savefile->tree[ TopIndex( savefile, cx, cy, cz ) ];
    } else {
        if ( Savefile_FindOrCreateChunk( savefile, (int16_t)( cx / 2 ), (int16_t)( cy / 2 ), (int16_t)( cz / 2 ),
                                         (int16_t)( m + 1 ), 0, &parent ) != SUCCESS ) {
            return 1;
        }
        child_index = ChildIndex( cx, cy, cz );
        node = parent->children[ child_index ];
    }
    if ( node != NULL && node->offset != 0 ) {
        if ( size != 0 && size != node->size ) {
            if ( Savefile_UpdateChunk( savefile, size, &ucid, node, true, parent, child_index ) != SUCCESS ) {
                return 1;
            }
        }
    } else {
        if ( node == NULL ) {
            node = (savefile_node_t *)TrackedMalloc( sizeof( savefile_node_t ) );
            M_ASSERT( node != NULL );  // new_branch
            NodeReset( node );
            parent->children[ child_index ] = node;
        }
        if ( Savefile_UpdateChunk( savefile, size != 0 ? size : SAVEFILE_RECORD_START_SIZE, &ucid, node, false, parent,
                                   child_index ) != SUCCESS ) {
            return 1;
        }
    }
    savefile->position = node->offset + SAVEFILE_RECORD_START_SIZE;
    if ( node_out != NULL ) {
        *node_out = node;
    }
    return SUCCESS;
}

int32_t SaveFileWriteChunk( SaveFile *savefile, const ucid_t *ucid, const uint8_t *payload, int32_t payload_size,
                            bool *ok ) {
    *ok = false;
    if ( savefile->failed || savefile->handle == NULL ) {
        return SUCCESS;
    }
    M_ASSERT( payload_size >= 0 && payload_size <= INT32_MAX - SAVEFILE_RECORD_START_SIZE );
    if ( Savefile_FindOrCreateChunk( savefile, ucid->cx, ucid->cy, ucid->cz, ucid->m,
                                     payload_size + SAVEFILE_RECORD_START_SIZE, NULL ) != SUCCESS ||
         ! RunWrite( savefile, payload, payload_size ) ) {
        return SUCCESS;
    }
    // The catalog's bytes are written once, at the commit; where it lies is
    // settled chunk by chunk, as its size changes.
    if ( savefile->garbage_dirty ) {
        const int32_t n = savefile->garbage_entries.nb_elements;
        if ( savefile->catalog_size != 8 + SAVEFILE_CATALOG_ENTRY_SIZE * n ) {
            // The catalog moves. Never into an exact fit: that would take an
            // entry away and the size computed here would be wrong.
            bool freed = false;
            const int32_t res = Savefile_FreeLocation( savefile, (uint32_t)savefile->catalog_size,
                                                       HeaderCatalogOffset( savefile->header ), &freed );
            M_ASSERT( ! res );
            if ( ! freed ) {
                return SUCCESS;
            }
            const int32_t size = 8 + SAVEFILE_CATALOG_ENTRY_SIZE * savefile->garbage_entries.nb_elements;
            if ( Savefile_Allocate( savefile, size, false ) != SUCCESS ) {
                return SUCCESS;
            }
            // The header in memory takes the new offset; the commit writes it.
            MArrayUint8StoreLE( savefile->header + SAVEFILE_CATALOG_OFFSET_FIELD, (uint64_t)savefile->position, 8 );
            // A catalog appended at the end keeps its place there until the
            // commit writes it: the next record must start after it.
            if ( savefile->position + size > savefile->file_size ) {
                savefile->file_size = savefile->position + size;
            }
            savefile->catalog_size = size;
            savefile->garbage_dirty = 1;
        }
    }
    *ok = true;
    return SUCCESS;
}

// --- Reading ------------------------------------------------------------------------------

savefile_node_t *SaveFileFindChunkNode( SaveFile *savefile, const ucid_t *ucid ) {
    const world_sizes_t *c = &savefile->configuration;
    if ( savefile->tree == NULL || ucid->m < 0 || ucid->m > c->nb_levels || ucid->cx < 0 || ucid->cy < 0 ||
         ucid->cz < 0 ) {
        return NULL;
    }
    savefile_node_t *node;
    if ( ucid->m == c->nb_levels ) {
        if ( ucid->cx >= c->top_x || ucid->cy >= c->top_y || ucid->cz >= c->top_z ) {
            return NULL;
        }
        node = &savefile->tree[ TopIndex( savefile, ucid->cx, ucid->cy, ucid->cz ) ];
    } else {
        const ucid_t parent_id = { (int16_t)( ucid->cx / 2 ), (int16_t)( ucid->cy / 2 ), (int16_t)( ucid->cz / 2 ),
                                   (int16_t)( ucid->m + 1 ) };
        savefile_node_t *parent = SaveFileFindChunkNode( savefile, &parent_id );
        if ( parent == NULL ) {
            return NULL;
        }
        node = parent->children[ ChildIndex( ucid->cx, ucid->cy, ucid->cz ) ];
    }
    return node != NULL && node->offset != 0 ? node : NULL;
}

int32_t SaveFileReadChunkPayload( SaveFile *savefile, const ucid_t *ucid, int32_t min_payload, bool *found,
                                  bool *ok ) {
    *found = false;
    *ok = true;
    if ( savefile->failed ) {
        *ok = false;
        return SUCCESS;
    }
    if ( savefile->handle == NULL ) {
        return SUCCESS;
    }
    // A run reads before it writes, so the file is as the tree says.
    M_ASSERT( ! savefile->run_wrote );
    const savefile_node_t *node = SaveFileFindChunkNode( savefile, ucid );
    if ( node == NULL ) {
        return SUCCESS;
    }
    uint8_t start[ SAVEFILE_RECORD_START_SIZE ];
    if ( ! ReadAt( savefile->handle, node->offset, start, sizeof( start ) ) ) {
        *ok = false;
        return SUCCESS;
    }
    const ucid_t stored = { (int16_t)MArrayUint8LoadLE( start + 8, 2 ), (int16_t)MArrayUint8LoadLE( start + 10, 2 ),
                            (int16_t)MArrayUint8LoadLE( start + 12, 2 ), (int16_t)MArrayUint8LoadLE( start + 14, 2 ) };
    if ( MArrayUint8LoadLE( start + 4, 4 ) != SAVEFILE_BLOCK_CHUNK || ! UcidIsEqual( &stored, ucid ) ||
         (int32_t)MArrayUint8LoadLE( start, 4 ) != node->size ) {
        *ok = false;
        return SUCCESS;
    }
    const int32_t payload = node->size - SAVEFILE_RECORD_START_SIZE;
    if ( payload == 0 ) {
        return SUCCESS;  // an ancestor without data of its own
    }
    if ( payload < min_payload ) {
        *ok = false;
        return SUCCESS;
    }
    MArray *buffer = &savefile->load_buffer;
    MArrayEmpty( buffer );
    if ( MArrayInsertPrepare( buffer, payload ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ! ReadAt( savefile->handle, node->offset + SAVEFILE_RECORD_START_SIZE, buffer->elements, payload ) ) {
        *ok = false;
        return SUCCESS;
    }
    buffer->nb_elements = payload;
    *found = true;
    return SUCCESS;
}
