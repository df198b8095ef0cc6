// Hostile spells: Sigilcode source drawn from an instruction set's own
// descriptions, every call given operands a careless or malicious player
// would give (0, -1, the int32 limits, NaN, both infinities, empty texts and
// texts at the 65,536-byte limit that any append pushes past it, values of
// the wrong custom type, out-of-range numbers for range types), with waits,
// loops and "allow_errors" in between. (A longer text cannot be had: a
// literal holds 4,095 bytes and the text instructions stop at the limit.)
//
// The choices come from a HostileChooser: a fixed-seed generator for the
// tests, or the bytes of a fuzzer's input. The whole set is drawn from, so
// handlers installed later are reached without touching this file.
//
// Header only, on the core library alone: the hostile-script test and the
// libFuzzer target share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cs_ms_instruction_set.h"
#include "cs_ms_symbol.h"
#include "cs_ms_vm_type.h"

class HostileChooser {
  public:
    // Fixed sequence from a seed (xorshift64*).
    explicit HostileChooser( uint64_t seed ) : state_( seed != 0 ? seed : 0x9E3779B97F4A7C15ull ) {}
    // The fuzzer's bytes, two per choice; once they run out every choice is 0.
    HostileChooser( const uint8_t *data, size_t size ) : data_( data ), size_( size ), from_bytes_( true ) {}

    // 0 .. n - 1 (n > 0).
    uint32_t Below( uint32_t n ) {
        if ( from_bytes_ ) {
            uint32_t v = 0;
            for ( int i = 0; i < 2 && at_ < size_; i++ ) {
                v = ( v << 8 ) | data_[ at_++ ];
            }
            return v % n;
        }
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return (uint32_t)( ( state_ * 0x2545F4914F6CDD1Dull ) >> 33 ) % n;
    }
    bool Percent( uint32_t p ) { return Below( 100 ) < p; }
    bool Exhausted() const { return from_bytes_ && at_ >= size_; }

  private:
    uint64_t state_ = 0;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
    bool from_bytes_ = false;
};

namespace hostile_detail {

inline std::string Text( const MString *s ) { return std::string( s->text != nullptr ? s->text : "", (size_t)s->len ); }

// Words that mean something somewhere: property names, element names, and
// plain junk.
inline const char *const kTexts[] = { "",        "x",           "gravity",  "spirit", "Gravity ",
                                      "crystal", "%s%n%d",      "\\\\",   " ",      "script",
                                      "__update", "open spell", "examined handle" };
// Literals stop short of the int32 limits; the limits themselves are made
// by "hostile max" and "hostile min" at the top of every spell.
inline const char *const kNumbers[] = { "0",   "-1",  "1",      "2147483639", "-2147483639", "2",
                                        "100", "255", "65536", "-100",       "10",          "1000000" };
inline const char *const kFloats[] = { "0.0", "-1.0", "1.0", "0.5", "1000000.0", "-0.001", "3.0", "100.0" };
// Prepared at the top of every spell.
inline const char *const kSpecialFloats[] = { "hostile inf", "hostile ninf", "hostile nan" };

}  // namespace hostile_detail

// A spell of one script named `name` (a single word) with about `calls`
// statements. Every script starts by preparing the special values, so that
// each call can take them as operands.
inline std::string HostileSpell( const InstructionSet *set, HostileChooser &choose, const std::string &name,
                                 int32_t calls ) {
    using namespace hostile_detail;
    const int32_t count = InstructionSetInstructionCount( set );
    std::vector<std::string> decls;
    std::vector<std::string> body;
    int32_t next_variable = 0;
    auto fresh = [ &next_variable ]() {
        std::string v = "hv";
        int32_t n = next_variable++;
        do {
            v += (char)( 'a' + n % 26 );
            n /= 26;
        } while ( n > 0 );
        return v;
    };
    // The custom types of the set, for values of the wrong type.
    std::vector<const VmType *> customs;
    const int32_t nb_customs = MArraySize( &set->instruction_custom_vm_types );
    for ( int32_t i = 0; i < nb_customs; i++ ) {
        customs.push_back( InstructionSetGetVmTypeByVariableType( set, VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST + i ) );
    }

    decls.push_back( "hostile inf : float = 1000000000.0;" );
    decls.push_back( "hostile ninf : float = 0.0;" );
    decls.push_back( "hostile nan : float = 0.0;" );
    decls.push_back( "hostile min : number = -2147483639;" );
    decls.push_back( "hostile max : number = 2147483639;" );
    decls.push_back( "hostile big : text = \"\";" );
    // Literals stop at the int32 range: doubled 99 times, 1e9 passes the
    // largest float.
    for ( int32_t i = 0; i < 99; i++ ) {
        body.push_back( "add fractional( hostile inf, hostile inf );" );
    }
    body.push_back( "subtract fractional( hostile ninf, hostile inf );" );
    body.push_back( "set fractional( hostile nan, hostile inf );" );
    body.push_back( "subtract fractional( hostile nan, hostile inf );" );
    for ( int32_t i = 0; i < 9; i++ ) {
        body.push_back( "decrease number( hostile min );" );
    }
    for ( int32_t i = 0; i < 8; i++ ) {
        body.push_back( "increase number( hostile max );" );
    }
    if ( choose.Percent( 30 ) ) {
        // A literal holds at most 4,095 bytes: doubled four times and topped
        // up, the text is as long as a script may make one (65,536 bytes).
        decls.back() = "hostile big : text = \"" + std::string( 4095, 'w' ) + "\";";
        decls.push_back( "hostile top up : text = \"0123456789abcdef\";" );
        for ( int32_t i = 0; i < 4; i++ ) {
            body.push_back( "append text( hostile big, hostile big );" );
        }
        body.push_back( "append text( hostile big, hostile top up );" );
    }
    const char *const modes[] = { "always", "until check", "never" };
    if ( choose.Percent( 70 ) ) {
        body.push_back( std::string( "allow_errors( " ) + modes[ choose.Below( 3 ) ] + " );" );
    }
    body.push_back( "hostile top > nop;" );

    // One operand variable of the parameter's type, with a hostile value.
    auto operand = [ & ]( int32_t type ) -> std::string {
        const std::string v = fresh();
        switch ( type ) {
            case VARIABLE_TYPE_NUMBER:
                decls.push_back( v + " : number = " + kNumbers[ choose.Below( std::size( kNumbers ) ) ] + ";" );
                if ( choose.Percent( 20 ) ) {
                    body.push_back( "set number( " + v + ( choose.Percent( 50 ) ? ", hostile min );" : ", hostile max );" ) );
                }
                return v;
            case VARIABLE_TYPE_FLOAT:
                decls.push_back( v + " : float = " + kFloats[ choose.Below( std::size( kFloats ) ) ] + ";" );
                if ( choose.Percent( 30 ) ) {
                    body.push_back( "set fractional( " + v + ", " +
                                    kSpecialFloats[ choose.Below( std::size( kSpecialFloats ) ) ] + " );" );
                }
                return v;
            case VARIABLE_TYPE_TEXT:
                decls.push_back( v + " : text = \"" + kTexts[ choose.Below( std::size( kTexts ) ) ] + "\";" );
                if ( choose.Percent( 15 ) ) {
                    body.push_back( "set text( " + v + ", hostile big );" );
                }
                return v;
            default: break;
        }
        if ( type < VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST ||
             type >= VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST + nb_customs ) {
            return std::string();  // a type this generator cannot write a value of
        }
        const VmType *t = InstructionSetGetVmTypeByVariableType( set, type );
        if ( t->type == VM_TYPE_RANGE ) {
            // Ranges are stored as their base type: a plain number or
            // fractional anywhere, the handler must clamp it.
            if ( t->base_type == VM_TYPE_RANGE_BASE_FLOAT ) {
                decls.push_back( v + " : float = " + kFloats[ choose.Below( std::size( kFloats ) ) ] + ";" );
                if ( choose.Percent( 30 ) ) {
                    body.push_back( "set fractional( " + v + ", " +
                                    kSpecialFloats[ choose.Below( std::size( kSpecialFloats ) ) ] + " );" );
                }
            } else {
                decls.push_back( v + " : number = " + kNumbers[ choose.Below( std::size( kNumbers ) ) ] + ";" );
                if ( choose.Percent( 20 ) ) {
                    body.push_back( "set number( " + v + ( choose.Percent( 50 ) ? ", hostile min );" : ", hostile max );" ) );
                }
            }
            return v;
        }
        // Enumerated and flags: a named value of this type, or of any other
        // (its ordinal may lie past this type's names).
        const VmType *from = t;
        if ( !customs.empty() && choose.Percent( 30 ) ) {
            from = customs[ choose.Below( (uint32_t)customs.size() ) ];
        }
        const int32_t names = MArraySize( &from->pseudo_literals );
        if ( names == 0 || from->type == VM_TYPE_RANGE ) {
            from = t;
        }
        if ( MArraySize( &from->pseudo_literals ) == 0 ) {
            return std::string();
        }
        const PseudoLiteral *literal = &MARRAY_AT( &from->pseudo_literals, PseudoLiteral,
                                                   choose.Below( (uint32_t)MArraySize( &from->pseudo_literals ) ) );
        // Written as the operand itself: some type names are no declaration's
        // (a type named like an instruction), and a few names are no word
        // source can spell ("plant (poor)"): the type's first name then.
        std::string name = Text( &literal->name );
        if ( name.find_first_not_of( "abcdefghijklmnopqrstuvwxyz0123456789 " ) != std::string::npos ) {
            name = Text( &MARRAY_AT( &t->pseudo_literals, PseudoLiteral, 0 ).name );
            if ( name.find_first_not_of( "abcdefghijklmnopqrstuvwxyz0123456789 " ) != std::string::npos ) {
                return std::string();
            }
        }
        return name;
    };

    for ( int32_t k = 0; k < calls; k++ ) {
        const uint32_t kind = choose.Below( 100 );
        if ( kind < 6 ) {
            body.push_back( "wait ticks( " + operand( VARIABLE_TYPE_NUMBER ) + " );" );
        } else if ( kind < 9 ) {
            body.push_back( "append text( hostile big, hostile big );" );
        } else if ( kind < 12 ) {
            body.push_back( "message text( " + operand( VARIABLE_TYPE_TEXT ) + " );" );
            body.push_back( "show message;" );
        } else if ( kind < 14 ) {
            body.push_back( std::string( "allow_errors( " ) + modes[ choose.Below( 3 ) ] + " );" );
        } else if ( kind < 16 ) {
            body.push_back( "go to label( hostile top );" );
        } else {
            // Mostly the host's own instructions (past the base ones), now and
            // then any of the set but the compiler's plumbing (opcodes 0 .. 7).
            const int32_t first = kind < 30 ? 8 : INSTRUCTION_SET_BASE_INSTRUCTION_QTY;
            const int32_t opcode = first + (int32_t)choose.Below( (uint32_t)( count - first ) );
            const Callable *c = InstructionSetGetDescription( set, opcode );
            if ( c == nullptr || c->name.len == 0 ) {
                continue;
            }
            std::string call = Text( &c->name );
            std::vector<std::string> args;
            bool usable = true;
            for ( int32_t p = 0; p < VM_MAX_NB_PARAMS && c->parameter_types[ p ] != 0; p++ ) {
                const std::string v = operand( c->parameter_types[ p ] );
                if ( v.empty() ) {
                    usable = false;
                    break;
                }
                args.push_back( v );
            }
            if ( !usable ) {
                continue;
            }
            if ( !args.empty() ) {
                call += "( ";
                for ( size_t a = 0; a < args.size(); a++ ) {
                    call += ( a > 0 ? ", " : "" ) + args[ a ];
                }
                call += " )";
            }
            body.push_back( call + ";" );
        }
        if ( choose.Exhausted() ) {
            break;
        }
    }

    std::string spell = "script " + name + "() {\n";
    for ( const std::string &d : decls ) {
        spell += "    " + d + "\n";
    }
    for ( const std::string &s : body ) {
        spell += "    " + s + "\n";
    }
    spell += "}\n";
    return spell;
}

// --- A player's lines -----------------------------------------------------------------------
//
// What a player at the keyboard types: a line that starts on a selection (the
// body itself, a creature, an item, a far body out of the simulation, the
// other player's body, or nothing) and then acts on it, each operand drawn
// from its parameter's own range and its edges (the least, the greatest,
// the default, one step past either end), or from the names of its type;
// numbers are mostly the small handle numbers a body holds. Turns of such
// lines, typed by the player or by a second player beside it, with a few
// passes of the world after each, and now and then a death: the typist's
// body, or the line's target.
//
// A play is written as text, which is also what the fuzz target reads when
// its input starts with '#' (the seeds of known cases and shipped spells are
// such texts; bytes that do not start so drive the generator):
//
//   # a comment line
//   <who><target>[d][k][passes]: <line>
//   = (then Sigilcode to the end, added to the typist's spells first)
//
//   @<place>    (where the player stands for the play; the spawn when none)
//
// place is one of 0 (the spawn), e, w, s, n (the last column of the world
// toward +x, -x, +z, -z, at the spawn's other coordinate), f (the world's
// floor: the lowest chunk of the spawn column, in its rock) or t (the top
// chunk of the spawn column, in the air above everything).
// who is A (the player) or B (the second player); target one of s (self),
// c (creature), i (item), f (far body), o (the other player's body), n
// (nothing); d: the target dies after the line is typed, k: the typist's body
// dies; passes 1 to 99 (default 4).

struct HostileTurn {
    char who = 'A';
    char target = 'n';
    bool target_dies = false;
    bool typist_dies = false;
    int32_t passes = 4;
    std::string line;
};

struct HostilePlayText {
    char place = '0';
    std::vector<HostileTurn> turns;
    std::string source;  // added to the player's spells before the turns
};

namespace hostile_detail {

inline const char kTargets[] = "scifon";
// The spawn, the world's four edges, its floor and its top.
inline const char kPlaces[] = "0ewsnft";
// The shipped scrolls' spells, and names no spell has.
inline const char *const kSpellNames[] = { "fireball", "air pull", "stone bridge", "empty sphere", "draw from gems",
                                           "hostile spell", "", "nothing like it" };
// Instructions a player's line reaches for first: the body, its hands, its
// paths and menus, the hotbar, possession, the elements. The rest of the set
// is drawn from as well.
inline const char *const kPlayerInstructions[] = {
    "possess",         "eat",           "anchor",          "manifest",        "set element",
    "draw",            "bind",          "store",           "extract",         "push away",
    "pull",            "push in front", "take",            "drop",            "pack",
    "put into",        "put on",        "attack",          "push_path",       "pop_path",
    "list_path",       "universal menu", "universal menu update", "prepare_spell", "shortcut_define",
    "select_id",       "get_selected",  "select self",     "select clear",    "list children",
    "list parents",    "list visible",  "select entity in front", "select in front", "selection keep first",
    "lie down",        "sleep",         "stand up",        "wake up",         "activate",
    "learn",           "spherical expansion", "select position around", "move", "player set number",
    "player set text", "select subject", "selection set active", "filter by entity", "is_reachable" };
inline const char *const kPlayerTexts[] = { "examined handle", "active tab", "open spell", "", "x", "spell1" };

inline std::string FloatLiteral( float v ) {
    char text[ 48 ];
    snprintf( text, sizeof( text ), "%.3f", (double)v );
    return text;
}

}  // namespace hostile_detail

// One line of statements (no script around it) with `actions` actions after
// the target's own selection statement.
inline std::string HostilePlayerLine( const InstructionSet *set, HostileChooser &choose, char target,
                                      int32_t actions ) {
    using namespace hostile_detail;
    std::vector<std::string> decls;
    std::vector<std::string> body;
    int32_t next_variable = 0;
    auto fresh = [ &next_variable ]() {
        const int32_t n = next_variable++;
        return "pv" + std::string( 1, (char)( 'a' + n % 26 ) ) + std::to_string( n / 26 );
    };
    const int32_t nb_customs = MArraySize( &set->instruction_custom_vm_types );
    auto declare = [ & ]( const char *type, const std::string &value ) {
        const std::string v = fresh();
        decls.push_back( v + " : " + type + " = " + value );
        return v;
    };
    auto number = [ & ]() -> std::string {
        const uint32_t k = choose.Below( 10 );
        if ( k < 6 ) {
            return declare( "number", std::to_string( (int32_t)choose.Below( 6 ) - 1 ) );  // -1 .. 4
        }
        return declare( "number", kNumbers[ choose.Below( std::size( kNumbers ) ) ] );
    };
    auto operand = [ & ]( int32_t type ) -> std::string {
        switch ( type ) {
            case VARIABLE_TYPE_NUMBER: return number();
            case VARIABLE_TYPE_FLOAT: return declare( "float", kFloats[ choose.Below( std::size( kFloats ) ) ] );
            case VARIABLE_TYPE_TEXT: {
                const uint32_t k = choose.Below( 3 );
                const char *text = k == 0   ? kSpellNames[ choose.Below( std::size( kSpellNames ) ) ]
                                   : k == 1 ? kPlayerTexts[ choose.Below( std::size( kPlayerTexts ) ) ]
                                            : kTexts[ choose.Below( std::size( kTexts ) ) ];
                return declare( "text", "\"" + std::string( text ) + "\"" );
            }
            default: break;
        }
        if ( type < VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST ||
             type >= VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST + nb_customs ) {
            return std::string();
        }
        const VmType *t = InstructionSetGetVmTypeByVariableType( set, type );
        if ( t->type == VM_TYPE_RANGE ) {
            // The range's ends, its default, one step past either end, or
            // somewhere inside.
            const bool fractional = t->base_type == VM_TYPE_RANGE_BASE_FLOAT;
            float low = 0.0f, high = 0.0f;
            if ( fractional ) {
                memcpy( &low, &t->range_min, sizeof( low ) );
                memcpy( &high, &t->range_max, sizeof( high ) );
            } else {
                low = (float)t->range_min;
                high = (float)t->range_max;
            }
            const float step = fractional ? 0.05f : 1.0f;
            float value = 0.0f;
            switch ( choose.Below( 6 ) ) {
                case 0: value = low; break;
                case 1: value = high; break;
                case 2: value = low - step; break;
                case 3: value = high + step; break;
                case 4: value = low + ( high - low ) * (float)choose.Below( 11 ) / 10.0f; break;
                default:
                    value = fractional ? CustomValueToFloat( t->default_value ) : (float)CustomValueToInt32( t->default_value );
                    break;
            }
            if ( fractional ) {
                return declare( "float", FloatLiteral( value ) );
            }
            return declare( "number", std::to_string( (int32_t)value ) );
        }
        const int32_t names = MArraySize( &t->pseudo_literals );
        if ( names == 0 ) {
            return std::string();
        }
        std::string name =
            Text( &MARRAY_AT( &t->pseudo_literals, PseudoLiteral, choose.Below( (uint32_t)names ) ).name );
        if ( name.find_first_not_of( "abcdefghijklmnopqrstuvwxyz0123456789 " ) != std::string::npos ) {
            name = Text( &MARRAY_AT( &t->pseudo_literals, PseudoLiteral, 0 ).name );
            if ( name.find_first_not_of( "abcdefghijklmnopqrstuvwxyz0123456789 " ) != std::string::npos ) {
                return std::string();
            }
        }
        return name;
    };
    auto call = [ & ]( const Callable *c ) {
        if ( c == nullptr || c->name.len == 0 ) {
            return;
        }
        std::string text = Text( &c->name );
        std::vector<std::string> args;
        for ( int32_t p = 0; p < VM_MAX_NB_PARAMS && c->parameter_types[ p ] != 0; p++ ) {
            const std::string v = operand( c->parameter_types[ p ] );
            if ( v.empty() ) {
                return;
            }
            args.push_back( v );
        }
        if ( !args.empty() ) {
            text += "( ";
            for ( size_t a = 0; a < args.size(); a++ ) {
                text += ( a > 0 ? ", " : "" ) + args[ a ];
            }
            text += " )";
        }
        body.push_back( text );
    };

    if ( target == 's' ) {
        body.push_back( "select self" );
    } else if ( target == 'n' ) {
        body.push_back( "select clear" );
    }
    const int32_t count = InstructionSetInstructionCount( set );
    for ( int32_t k = 0; k < actions && !choose.Exhausted(); k++ ) {
        const uint32_t kind = choose.Below( 100 );
        if ( kind < 8 ) {
            const char *const waits[] = { "1", "3", "10", "40" };
            body.push_back( std::string( "wait ticks( " ) + waits[ choose.Below( 4 ) ] + " )" );
        } else if ( kind < 55 ) {
            const char *name = kPlayerInstructions[ choose.Below( std::size( kPlayerInstructions ) ) ];
            const int32_t opcode = InstructionSetFindInstructionChars( set, name, (int32_t)strlen( name ) );
            if ( opcode >= 0 ) {
                call( InstructionSetGetDescription( set, opcode ) );
            }
        } else {
            const int32_t first = kind < 65 ? 8 : INSTRUCTION_SET_BASE_INSTRUCTION_QTY;
            call( InstructionSetGetDescription( set, first + (int32_t)choose.Below( (uint32_t)( count - first ) ) ) );
        }
    }
    std::string line;
    for ( const std::string &d : decls ) {
        line += d + "; ";
    }
    for ( size_t i = 0; i < body.size(); i++ ) {
        line += ( i > 0 ? "; " : "" ) + body[ i ];
    }
    return line;
}

// A play of `turns` turns from the chooser: mostly the player's lines, now
// and then the second player's, a death, or a whole generated spell (the
// generator above) added to the player's spells and typed by its name.
inline HostilePlayText HostileDrawPlay( const InstructionSet *set, HostileChooser &choose, int32_t turns ) {
    HostilePlayText play;
    // Half the plays at the spawn, the rest where the world ends.
    play.place = choose.Percent( 50 ) ? '0' : hostile_detail::kPlaces[ 1 + choose.Below( 6 ) ];
    for ( int32_t t = 0; t < turns && !choose.Exhausted(); t++ ) {
        HostileTurn turn;
        turn.who = choose.Percent( 15 ) ? 'B' : 'A';
        turn.target = hostile_detail::kTargets[ choose.Below( 6 ) ];
        turn.target_dies = choose.Percent( 8 );
        turn.typist_dies = choose.Percent( 3 );
        const int32_t passes[] = { 1, 2, 4, 8, 16 };
        turn.passes = passes[ choose.Below( 5 ) ];
        if ( play.source.empty() && turn.who == 'A' && choose.Percent( 10 ) ) {
            play.source = HostileSpell( set, choose, "hostile spell", 12 );
            turn.line = "hostile spell";
        } else {
            turn.line = HostilePlayerLine( set, choose, turn.target, 1 + (int32_t)choose.Below( 6 ) );
        }
        play.turns.push_back( turn );
    }
    return play;
}

// The play as text (the form above).
inline std::string HostilePlayFormat( const HostilePlayText &play ) {
    std::string text = "# hostile play\n";
    if ( play.place != '0' ) {
        text += std::string( "@" ) + play.place + "\n";
    }
    for ( const HostileTurn &t : play.turns ) {
        text += t.who;
        text += t.target;
        text += t.target_dies ? "d" : "";
        text += t.typist_dies ? "k" : "";
        text += std::to_string( t.passes ) + ": " + t.line + "\n";
    }
    if ( !play.source.empty() ) {
        text += "=\n" + play.source;
    }
    return text;
}

// Reads the form above; a line it does not understand is skipped. False when
// the text does not start with '#'.
inline bool HostilePlayParse( const uint8_t *data, size_t size, HostilePlayText *play ) {
    if ( size == 0 || data[ 0 ] != '#' ) {
        return false;
    }
    const std::string text( (const char *)data, size );
    size_t at = 0;
    while ( at < text.size() ) {
        size_t end = text.find( '\n', at );
        if ( end == std::string::npos ) {
            end = text.size();
        }
        const std::string line = text.substr( at, end - at );
        at = end + 1;
        if ( line == "=" ) {
            play->source = at < text.size() ? text.substr( at ) : std::string();
            break;
        }
        if ( line.size() == 2 && line[ 0 ] == '@' &&
             std::string( hostile_detail::kPlaces ).find( line[ 1 ] ) != std::string::npos ) {
            play->place = line[ 1 ];
            continue;
        }
        const size_t colon = line.find( ": " );
        if ( line.empty() || line[ 0 ] == '#' || colon == std::string::npos || colon < 2 ||
             ( line[ 0 ] != 'A' && line[ 0 ] != 'B' ) ||
             std::string( hostile_detail::kTargets ).find( line[ 1 ] ) == std::string::npos ) {
            continue;
        }
        HostileTurn turn;
        turn.who = line[ 0 ];
        turn.target = line[ 1 ];
        int32_t passes = 0;
        bool digits = false;
        for ( size_t i = 2; i < colon; i++ ) {
            const char c = line[ i ];
            if ( c == 'd' ) {
                turn.target_dies = true;
            } else if ( c == 'k' ) {
                turn.typist_dies = true;
            } else if ( c >= '0' && c <= '9' && passes < 10 ) {
                passes = passes * 10 + ( c - '0' );
                digits = true;
            }
        }
        if ( digits ) {
            turn.passes = passes < 1 ? 1 : passes > 99 ? 99 : passes;
        }
        turn.line = line.substr( colon + 2 );
        play->turns.push_back( turn );
    }
    return true;
}
