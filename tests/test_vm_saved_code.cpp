// Code damaged on disk: a spell a player's body compiled, copied into a
// sentient record with a thread waiting on it, written as a chunk record of a
// save file; one code word of the file changed, and the chunk read back
// through the save file's reader and the chunk payload reader, as the game
// loads a chunk. The code validator must refuse every damaged record before a
// thread of it can run; the same file undamaged must read back whole.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cs_ms_symbol_table.h"
#include "cs_terrain.h"
#include "cs_ms_validate.h"
#include "cs_ms_vm_base.h"
#include "cs_vm_flow.h"
#include "cs_vm_math.h"
#include "s_entity_modify.h"
#include "s_entity_scripting.h"
#include "s_game_saver.h"
#include "s_persistent_data_3d.h"
#include "s_savefile.h"
#include "s_vm_sentient.h"
#include "test_spell_support.h"
#include "test_support.h"

namespace {

// The layout of the typed line's script in the body's code, found by walking
// it with the body's handler table.
struct ScriptLayout {
    int32_t start = 0;           // word of the script's first instruction
    int32_t end = 0;             // one past its last word
    int32_t jump = -1;           // word of its first label jump's opcode
    int32_t increase = -1;       // word of its "increase number"
    int32_t last = -1;           // word of its last instruction
    std::vector<bool> starts;    // whether each word of the code starts an instruction of the script
    std::vector<int32_t> code;   // every word of the body's code
};

class SavedCode : public SpellWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( SpellWorld::SetUp() );
        folder_ = TestTempDir() + "/games";
        std::filesystem::create_directories( folder_ );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &folder_text_.s, folder_.c_str() ) );
        SaveFileInit( &file_ );
    }

    void TearDown() override {
        SaveFileDestroy( &file_ );
        // The world counts every byte it gave out by the end of its tear-down.
        MStringDestroy( &folder_text_.s );
        MStringInit( &folder_text_.s );
        SpellWorld::TearDown();
    }

    std::string Path() const { return folder_ + "/shadow.sav"; }

    // A chunk of air whose one entity is a sentient record holding the
    // body's code (its stored form read back into the record, as the reader
    // fills it) and a thread waiting at the script's start, written with the
    // chunk payload writer into a record of a new save file, committed. The
    // live chunk itself is not written: the saver writes chunks only once
    // their links are offline.
    void WriteChunk( const ucid_t &ucid, int32_t entry ) {
        PersistentData3d data;
        PersistentData3dInit( &data );
        ASSERT_EQ( SUCCESS, PersistentData3dCreate( &data ) );
        ASSERT_EQ( SUCCESS, PersistentData3dPrepareBlocks( &data ) );
        MArrayFillInt32( &data.block_array, (int32_t)TR_TERRAIN_AIR );
        entity_t *e = nullptr;
        ASSERT_EQ( SUCCESS, WorldEntityAllocate( world(), &e ) );
        ASSERT_EQ( SUCCESS, MArrayAppend( &data.stable_entities, &e ) );
        e->type = 1;
        e->model_variant = 0;
        e->body_position = BODY_POSITION_UPRIGHT;
        e->matters.matter1.matter_id = 4;
        e->matters.matter2.matter_id = 4;
        e->matters.mass = 0.2f;
        e->position[ 0 ] = 1.5f;
        e->position[ 1 ] = 15.75f;
        e->position[ 2 ] = 0.0f;
        e->flags |= ENTITY_FLAG_SENTIENT;
        ASSERT_EQ( SUCCESS, EntityModifyMakeSentientDirect( e, 0 ) );
        ByteArray code;
        ASSERT_EQ( SUCCESS, parser_tSerialize( &E( Caster() )->parser, &code.array ) );
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, parser_tDeserialize( &e->parser, &code.array, &cursor, &valid ) );
        ASSERT_TRUE( valid );
        vm_thread_context_sentient_t *thread = nullptr;
        ASSERT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &thread ) );
        vm_thread_context_base_tInitScalar( &thread->base );
        ASSERT_EQ( SUCCESS, MArrayAppend( &e->thread_pointers, &thread ) );
        ASSERT_EQ( SUCCESS, vm_thread_context_base_tStartScalar( &thread->base, entry, ACTION_ON_RETURN_RELAUNCH ) );
        thread->base.state = 5;  // waiting
        ByteArray payload;
        ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &data, &payload.array, ucid.m == 0 ) ) << ErrorText();
        EntityArrayEmpty( &data.stable_entities );
        PersistentData3dDestroy( &data );

        const world_sizes_t sizes = WorldSizesOfNewGame();
        bool created = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, SaveFileCreateNew( &file_, &folder_text_.s, &sizes, &created, &ok ) );
        ASSERT_TRUE( created && ok );
        ASSERT_EQ( SUCCESS, SaveFileWriteChunk( &file_, &ucid, (const uint8_t *)payload.array.elements,
                                                payload.array.nb_elements, &ok ) );
        ASSERT_TRUE( ok );
        SaveFileCommit( &file_, &ok );
        ASSERT_TRUE( ok );
        SaveFileClose( &file_ );
    }

    // The file opened again and the chunk read as the saver loads it: the
    // record's payload, then the chunk payload reader. Whether it was valid.
    bool ReadChunk( const ucid_t &ucid ) {
        const world_sizes_t sizes = WorldSizesOfNewGame();
        bool exists = false;
        bool ok = false;
        EXPECT_EQ( SUCCESS, SaveFileOpenExisting( &file_, &folder_text_.s, &sizes, &exists, &ok ) );
        EXPECT_TRUE( exists && ok ) << "the file itself is sound";
        bool found = false;
        bool readable = false;
        EXPECT_EQ( SUCCESS, SaveFileReadChunkPayload( &file_, &ucid,
                                                      ucid.m == 0 ? GAME_SAVER_MIN_PAYLOAD_LEVEL0 : GAME_SAVER_MIN_PAYLOAD,
                                                      &found, &readable ) );
        EXPECT_TRUE( found && readable ) << "the record is there";
        bool valid = found && readable;
        if ( valid ) {
            PersistentData3d data;
            PersistentData3dInit( &data );
            EXPECT_EQ( SUCCESS, PersistentData3dCreate( &data ) );
            int32_t cursor = 0;
            EXPECT_EQ( SUCCESS, PersistentData3dDeserialize( &data, &file_.load_buffer, &cursor, &valid, ucid.m == 0 ) )
                << ErrorText();
            EXPECT_EQ( valid ? 1 : 0, valid ? ReadBodies( &data ) : 0 ) << "the undamaged body reads back whole";
            EntityArrayEmpty( &data.stable_entities );
            EntityArrayEmpty( &data.volatile_entities );
            PersistentData3dDestroy( &data );
        }
        SaveFileClose( &file_ );
        return valid;
    }

    // The read entities whose code is the body's, proved by the validator.
    int32_t ReadBodies( const PersistentData3d *data ) {
        int32_t bodies = 0;
        for ( const MArray *list : { &data->stable_entities, &data->volatile_entities } ) {
            for ( int32_t i = 0; i < list->nb_elements; i++ ) {
                entity_t *e = MARRAY_AT( list, entity_t *, i );
                if ( e->parser.byte_code.nb_elements != (int32_t)layout_.code.size() ||
                     memcmp( e->parser.byte_code.elements, layout_.code.data(), layout_.code.size() * 4 ) != 0 ) {
                    continue;
                }
                bool accepted = false;
                EXPECT_EQ( SUCCESS, ParserProveCode( &e->parser, SentientHostHandlerTable(), &accepted, nullptr ) );
                EXPECT_TRUE( accepted );
                EXPECT_EQ( 1, e->thread_pointers.nb_elements ) << "the waiting thread comes back";
                bodies += accepted ? 1 : 0;
            }
        }
        return bodies;
    }

    // The script the thread started, walked instruction by instruction.
    void Walk( const vm_thread_context_sentient_t *thread ) {
        const parser_t *parser = &E( Caster() )->parser;
        const int32_t *words = (const int32_t *)parser->byte_code.elements;
        layout_.code.assign( words, words + parser->byte_code.nb_elements );
        ASSERT_EQ( 1, thread->base.stack_trace.nb_elements );
        const int32_t entry = MARRAY_AT( &thread->base.stack_trace, const int32_t, 0 );
        ASSERT_TRUE( ADDR_IS_OBJECT_SPACE( entry ) ) << "a typed line runs from the body's own code";
        const symbol_t *script = SymbolTableFindScriptByAddress( &parser->symbol_table, ADDR_INDEX( entry ) );
        ASSERT_NE( nullptr, script );
        layout_.start = (int32_t)script->resolving_value;
        layout_.end = layout_.start + (int32_t)script->size;
        const vm_handler_table_t *table = SentientHostHandlerTable();
        layout_.starts.assign( layout_.code.size(), false );
        for ( int32_t at = layout_.start; at < layout_.end; ) {
            const int32_t length = VmInstructionLength( table, words + at, layout_.end - at );
            ASSERT_GE( length, 1 ) << "word " << at;
            const int32_t flow = VmInstructionFlow( table, words[ at ] );
            if ( layout_.jump < 0 && ( flow == VM_FLOW_JUMP || flow == VM_FLOW_JUMP_OR_NEXT ) ) {
                layout_.jump = at;
            }
            if ( layout_.increase < 0 && words[ at ] == VM_OP_INCREASE_NUMBER ) {
                layout_.increase = at;
            }
            layout_.last = at;
            layout_.starts[ at ] = true;
            at += length;
        }
        ASSERT_GE( layout_.jump, 0 ) << "the loop's jump back";
        ASSERT_GE( layout_.increase, 0 ) << "the loop's step";
    }

    // Where the body's code words lie in the file: the one place that holds
    // them all in a row.
    int64_t CodeInFile( const std::vector<uint8_t> &file ) {
        const uint8_t *code = (const uint8_t *)layout_.code.data();
        const size_t bytes = layout_.code.size() * 4;
        int64_t at = -1;
        int32_t places = 0;
        for ( size_t i = 0; i + bytes <= file.size(); i++ ) {
            if ( memcmp( file.data() + i, code, bytes ) == 0 ) {
                at = (int64_t)i;
                places++;
            }
        }
        EXPECT_EQ( 1, places ) << "the code words lie in one place of the file";
        return at;
    }

    std::string folder_;
    TestText folder_text_;
    SaveFile file_;
    ScriptLayout layout_;
};

// The loop the typed line runs: a counting step, a comparison and a jump
// back, then a wait that keeps the thread (and its code) alive to be saved.
const char kLoop[] =
    "i : number = 0; again > increase number( i ); is less than number( i, 5 ); if true go to label( again ); "
    "wait ticks( 1000 )";

TEST_F( SavedCode, CodeWordsDamagedOnDiskAreRefusedWhenTheChunkIsRead ) {
    vm_thread_context_sentient_t *thread = Typed( kLoop );
    ASSERT_NE( nullptr, thread );
    EXPECT_EQ( "", RunThread( thread ) );
    ASSERT_GE( thread->base.state, THREAD_WAITING_FIRST ) << "the line waits";
    ASSERT_NO_FATAL_FAILURE( Walk( thread ) );
    const ucid_t ucid = Caster().chunk->ucid;
    ASSERT_NO_FATAL_FAILURE( WriteChunk( ucid, MARRAY_AT( &thread->base.stack_trace, const int32_t, 0 ) ) );
    const std::vector<uint8_t> saved = TestReadBytes( Path() );
    const int64_t code_at = CodeInFile( saved );
    ASSERT_GE( code_at, 0 );

    // The undamaged file reads back with the body and its code.
    EXPECT_TRUE( ReadChunk( ucid ) ) << "the file as written";

    const ScriptLayout &s = layout_;
    // The jump's landing moved one word on: inside the instruction it lands on.
    const int32_t jump_word = s.code[ s.jump + 1 ];
    ASSERT_TRUE( s.starts[ s.jump + jump_word ] );
    ASSERT_FALSE( s.starts[ s.jump + jump_word + 1 ] );
    struct Row {
        const char *fault;
        int32_t word;   // the damaged word of the code
        int32_t value;  // what the file holds there instead
    };
    const Row rows[] = {
        // Not the script's first word: the saved thread waits there, and the
        // thread's own check would refuse that word before the code's.
        { "an opcode past the end of the table", s.jump, 1 << 20 },
        { "a negative opcode", s.increase, -2 },
        { "a jump that lands inside an instruction", s.jump + 1, jump_word + 1 },
        { "a jump out of its script", s.jump + 1, s.end - s.jump + 50 },
        { "a jump back before its script", s.jump + 1, -s.jump - 1 },
        { "the last instruction made a step that runs off the script's end", s.last, VM_OP_NOP },
    };
    ASSERT_EQ( VM_OP_RETURN, s.code[ s.last ] ) << "a script ends on its return";
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.fault );
        ASSERT_NE( row.value, s.code[ row.word ] ) << "the row damages its word";
        std::vector<uint8_t> damaged = saved;
        const uint32_t value = (uint32_t)row.value;
        for ( int32_t b = 0; b < 4; b++ ) {
            damaged[ code_at + 4 * row.word + b ] = (uint8_t)( value >> ( 8 * b ) );
        }
        WriteFileBytes( Path(), damaged );
        EXPECT_FALSE( ReadChunk( ucid ) ) << "the damaged record is refused";
    }
    // And the file put back reads again: the refusals were the words'.
    WriteFileBytes( Path(), saved );
    EXPECT_TRUE( ReadChunk( ucid ) );
    std::filesystem::remove( Path() );
}

}  // namespace
