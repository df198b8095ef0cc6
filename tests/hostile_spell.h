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
            // Any instruction past the base ones: the host's own.
            const int32_t opcode =
                INSTRUCTION_SET_BASE_INSTRUCTION_QTY +
                (int32_t)choose.Below( (uint32_t)( count - INSTRUCTION_SET_BASE_INSTRUCTION_QTY ) );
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
