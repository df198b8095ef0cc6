// The model editor without a window: its state, the mouse look, the steps and
// the camera keys, the elements of a group and the operations on them, the
// path, the ground and the view, loading, inserting and saving. The edited
// model is the fixture of dev_data/models/model_editor (root "body" with the
// child groups "arm", "leg" (with "foot") and "head", and the two triangles
// "front" and "back"); without graphics no texture is loaded, so every
// rebuild is the drawing data alone.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "c_client_model.h"
#include "c_console.h"
#include "c_main.h"
#include "c_model_editor.h"
#include "c_ui_state.h"
#include "cs_process.h"
#include "test_support.h"

namespace {

::testing::Environment *const matter_environment =
    ::testing::AddGlobalTestEnvironment( new MatterTableEnvironment );

// Read relative to the working directory; SetUp loads this description into the model the editor
// edits, so every test starts from the same tree.
#define FIXTURE "dev_data\\models\\model_editor\\main.json"

// A plain triple, so corners can be compared field by field without the library's vector types.
struct V3 {
    float x, y, z;
};

// Each test gets a fresh client, a freshly loaded fixture model and a started editor. The editor
// and the client are globals, so every helper below reads and writes that shared state.
class ModelEditorTest : public ::testing::Test {
  protected:
    // Order matters here: the model I/O must exist before the description is loaded through it,
    // and the editor is configured with the temporary folder before it starts. The start is
    // expected to leave a current group.
    void SetUp() override {
        TestCoreUp();
        ClientInit( &client );
        ASSERT_EQ( SUCCESS, ModelIOCreate( &client.model_io ) );
        ASSERT_EQ( SUCCESS, ClientModelCreate( &client_editor_model ) );
        TestText error;
        ASSERT_EQ( SUCCESS, ClientModelLoadDescription( &client.model_io, nullptr, &client_editor_model,
                                                        &TestText( FIXTURE ), &error.s ) );
        // Any text in the error buffer fails the setup, even when the call itself returned
        // SUCCESS.
        ASSERT_EQ( "", error.str() );
        folder_ = TestTempDir();
        // The editor works under folder_ + "/model_editor" (see StartValues), so saves land in a
        // per-test temporary folder.
        ASSERT_EQ( SUCCESS, ModelEditorConfigure( &model_editor, &TestText( folder_ ) ) );
        TestText problem;
        ASSERT_EQ( SUCCESS, ModelEditorStart( &model_editor, &problem.s ) );
        ASSERT_EQ( "", problem.str() );
        ASSERT_NE( nullptr, model_editor.current_group );
    }
    // Textures are released while the model still exists; the model itself is destroyed last.
    void TearDown() override {
        ClientModelReleaseTextures( &client_editor_model );
        ClientDestroy( &client );
        ClientModelDestroy( &client_editor_model );
    }

    // One pass of the editor's keys with these held.
    static void Keys( const std::vector<uint8_t> &pressed ) {
        for ( uint8_t key : pressed ) {
            client.keys[ key ] = 1;
        }
        // On failure the editor's error text is printed with the assertion.
        ASSERT_EQ( SUCCESS, ProcessKeysInModelEditor() ) << ErrorText();
        for ( uint8_t key : pressed ) {
            client.keys[ key ] = 0;
        }
    }
    // Gives the names from the root down to the current group, joined by " > ", for example "body
    // > leg > foot"; with no current group it is "(no data)".
    static std::string Path() {
        TestText path;
        EXPECT_EQ( SUCCESS, ModelEditorGetPath( &path.s ) );
        return path.str();
    }
    static triangle_group_t *Current() { return model_editor.current_group; }
    // Returns a pointer into the children array. Copying, inserting or deleting can move that
    // array, so the tests fetch it again after each edit.
    static triangle_group_t *Group( triangle_group_t *group, int32_t i ) {
        return &MARRAY_AT( &group->children_groups, triangle_group_t, i );
    }
    static model_triangle_t *Triangle( triangle_group_t *group, int32_t i ) {
        return &MARRAY_AT( &group->children_triangles, model_triangle_t, i );
    }
    static std::string Name( const MString *name ) { return MStringText( name ); }
    // Copies the positions of the triangle's vertex block in order.
    static std::vector<V3> Corners( const model_triangle_t *t ) {
        std::vector<V3> corners;
        for ( const model_vertex_t &v : t->block.vertices ) {
            corners.push_back( { v.pos.x, v.pos.y, v.pos.z } );
        }
        return corners;
    }
    // Compares exactly, not within a tolerance. The expected values in this file are sums of
    // halves and whole numbers, which floats hold exactly.
    static void ExpectCorners( const model_triangle_t *t, const std::vector<V3> &expected, const std::string &what ) {
        const std::vector<V3> corners = Corners( t );
        for ( size_t k = 0; k < 3; k++ ) {
            EXPECT_EQ( expected[ k ].x, corners[ k ].x ) << what << " corner " << k;
            EXPECT_EQ( expected[ k ].y, corners[ k ].y ) << what << " corner " << k;
            EXPECT_EQ( expected[ k ].z, corners[ k ].z ) << what << " corner " << k;
        }
    }
    // Every group's parent is the group that holds it, through the tree.
    static void ExpectLinks( const triangle_group_t *group, const std::string &what ) {
        for ( int32_t i = 0; i < MArraySize( &group->children_groups ); i++ ) {
            const triangle_group_t *child = &MARRAY_AT( &group->children_groups, triangle_group_t, i );
            EXPECT_EQ( group, child->parent ) << what << ": " << Name( &child->name );
            ExpectLinks( child, what );
        }
    }
    // The root group of the first subtype of the model under edit.
    static triangle_group_t *Root() {
        return &MARRAY_AT( &client_editor_model.base_model.model_subtypes, model_subtype_t, 0 ).root_group;
    }

    std::string folder_;
};

// --- State and camera ---------------------------------------------------------------------

TEST_F( ModelEditorTest, StartValues ) {
    // A local editor, separate from the started global one, to check the initial values alone.
    model_editor_t e;
    ModelEditorInit( &e );
    EXPECT_EQ( 0.0f, e.pitch );
    EXPECT_EQ( 0.0f, e.yaw );
    EXPECT_EQ( 0.0f, e.roll );
    EXPECT_EQ( 0.5f, e.position.x );
    EXPECT_EQ( 1.6f, e.position.y );
    EXPECT_EQ( 5.5f, e.position.z );
    EXPECT_EQ( 0, e.axis );
    EXPECT_EQ( 1, e.integer_display );
    EXPECT_EQ( 0, e.relative_positions );
    EXPECT_EQ( 0, e.current_element );
    for ( float value : e.control_values ) {
        EXPECT_EQ( 0.0f, value );
    }
    // Configuring appends "/model_editor" to the folder it is given.
    EXPECT_EQ( SUCCESS, ModelEditorConfigure( &e, &TestText( "/games/appdata" ) ) );
    EXPECT_STREQ( "/games/appdata/model_editor", MStringText( &e.folder ) );
    // e is never started, so the folder string it built is freed here by hand.
    MStringDestroy( &e.folder );
    // What the start did.
    EXPECT_TRUE( client.ui_state.mode & UI_MODE_MODEL_EDITOR );
    EXPECT_EQ( 1, client.key_repeat_enabled );
    EXPECT_EQ( 0, client.ui_state.mouse.cursor_visible );
    EXPECT_TRUE( std::filesystem::is_directory( folder_ + "/model_editor" ) );
    EXPECT_EQ( Root(), Current() );
}

TEST_F( ModelEditorTest, MouseLook ) {
    struct Row {
        const char *fault;
        float yaw, pitch, a, b;
        float yaw_after, pitch_after;
    };
    // The first mouse value is subtracted from the yaw and the second is added to the pitch. For
    // example 350 - (-20) = 370 wraps to 10, -350 - 20 = -370 wraps to -10, and 400 wraps to 40,
    // while exactly 360 is kept. The pitch is clamped: 80 + 25 = 105 becomes 90. A NaN in the
    // first value leaves both angles unchanged, even though the second value is a valid 1.
    const Row rows[] = {
        { "wrapped past 360", 350.0f, 0.0f, -20.0f, 0.0f, 10.0f, 0.0f },
        { "wrapped inside the range", 300.0f, 0.0f, 0.0f, 0.0f, 300.0f, 0.0f },
        { "one turn off", 0.0f, 0.0f, -400.0f, 0.0f, 40.0f, 0.0f },
        { "360 itself stays", 0.0f, 0.0f, -360.0f, 0.0f, 360.0f, 0.0f },
        { "wrapped below -360", -350.0f, 0.0f, 20.0f, 0.0f, -10.0f, 0.0f },
        { "yaw decreases", 0.0f, 0.0f, 10.0f, 0.0f, -10.0f, 0.0f },
        { "pitch held at 90", 0.0f, 80.0f, 0.0f, 25.0f, 0.0f, 90.0f },
        { "pitch held at -90", 0.0f, -80.0f, 0.0f, -25.0f, 0.0f, -90.0f },
        { "pitch increases", 0.0f, 10.0f, 0.0f, 5.0f, 0.0f, 15.0f },
        { "not a number ignored", 5.0f, 5.0f, NAN, 1.0f, 5.0f, 5.0f },
    };
    for ( const Row &row : rows ) {
        model_editor.yaw = row.yaw;
        model_editor.pitch = row.pitch;
        // The angles are set directly before each call, so the rows do not depend on one another.
        ModelEditorMouseLook( row.a, row.b );
        EXPECT_EQ( row.yaw_after, model_editor.yaw ) << row.fault;
        EXPECT_EQ( row.pitch_after, model_editor.pitch ) << row.fault;
    }
}

TEST_F( ModelEditorTest, Steps ) {
    struct Row {
        const char *fault;
        bool shift, control;
        float s, w;
    };
    // Shift takes precedence over ctrl. The first value is the camera's walk in CameraKeys (0.01,
    // 0.002 with ctrl, 0.05 with shift and ctrl). The second is the element move in
    // ResizingAndMoving (1 plain, 10 with shift).
    const Row rows[] = {
        { "plain", false, false, 0.01f, 1.0f },
        { "shift", true, false, 0.05f, 10.0f },
        { "ctrl", false, true, 0.002f, 1.0f },
        { "shift wins over ctrl", true, true, 0.05f, 10.0f },
    };
    for ( const Row &row : rows ) {
        uint8_t keys[ 256 ] = {};
        keys[ VK_SHIFT ] = row.shift;
        keys[ VK_CONTROL ] = row.control;
        float s = 0.0f, w = 0.0f;
        ModelEditorSteps( keys, &s, &w );
        EXPECT_EQ( row.s, s ) << row.fault;
        EXPECT_EQ( row.w, w ) << row.fault;
    }
}

TEST_F( ModelEditorTest, CameraKeys ) {
    struct Row {
        const char *fault;
        float yaw;
        std::vector<uint8_t> keys;
        float x, y, z;
    };
    // Traces start at (0.5, 1.6, 5.5). At yaw 0, W walks 0.01 toward -z, giving 5.49. At yaw 90
    // the same key walks toward -x, giving 0.49.
    const Row rows[] = {
        { "W walks along -z", 0.0f, { 'W' }, 0.5f, 1.6f, 5.49f },
        { "S walks along +z", 0.0f, { 'S' }, 0.5f, 1.6f, 5.51f },
        { "A walks along -x", 0.0f, { 'A' }, 0.49f, 1.6f, 5.5f },
        { "D walks along +x", 0.0f, { 'D' }, 0.51f, 1.6f, 5.5f },
        { "W at yaw 90 walks along -x", 90.0f, { 'W' }, 0.49f, 1.6f, 5.5f },
        { "A at yaw 90 walks along +z", 90.0f, { 'A' }, 0.5f, 1.6f, 5.51f },
        { "space rises", 0.0f, { VK_SPACE }, 0.5f, 1.61f, 5.5f },
        { "alt sinks", 0.0f, { MODEL_EDITOR_KEY_ALT }, 0.5f, 1.59f, 5.5f },
        { "ctrl walks slowly", 0.0f, { 'W', VK_CONTROL }, 0.5f, 1.6f, 5.498f },
        { "shift and ctrl walk fast", 0.0f, { 'W', VK_SHIFT, VK_CONTROL }, 0.5f, 1.6f, 5.45f },
    };
    for ( const Row &row : rows ) {
        model_editor.position = { 0.5f, 1.6f, 5.5f };
        model_editor.yaw = row.yaw;
        for ( uint8_t key : row.keys ) {
            client.keys[ key ] = 1;
        }
        // Movement keys are held keys: the pass reads them but does not clear them, unlike the
        // one-shot F and R below.
        ASSERT_EQ( SUCCESS, ProcessKeysInModelEditor() );
        for ( uint8_t key : row.keys ) {
            EXPECT_EQ( 1, client.keys[ key ] ) << row.fault << ": a held key stays down";
            client.keys[ key ] = 0;
        }
        // 5.5 - 0.01 is not exact in float, so these use the ULP-based float comparison.
        EXPECT_FLOAT_EQ( row.x, model_editor.position.x ) << row.fault;
        EXPECT_FLOAT_EQ( row.y, model_editor.position.y ) << row.fault;
        EXPECT_FLOAT_EQ( row.z, model_editor.position.z ) << row.fault;
    }
}

TEST_F( ModelEditorTest, AxisAndDisplayKeys ) {
    struct Row {
        const char *fault;
        std::vector<uint8_t> keys;
        int32_t axis;
    };
    // Axis 0, 1 and 2 stand for X, Y and Z. When X is held with Y or Z, the other letter decides.
    const Row rows[] = {
        { "Y", { 'Y' }, 1 }, { "X", { 'X' }, 0 }, { "Z", { 'Z' }, 2 }, { "X and Z: the last wins", { 'X', 'Z' }, 2 },
        { "X and Y", { 'X', 'Y' }, 1 },
    };
    for ( const Row &row : rows ) {
        Keys( row.keys );
        EXPECT_EQ( row.axis, model_editor.axis ) << row.fault;
    }
    // F and R toggle integer_display (from 1 to 0) and relative_positions (from 0 to 1). The
    // editor clears both keys itself.
    client.keys[ (uint8_t)'F' ] = 1;
    client.keys[ (uint8_t)'R' ] = 1;
    ASSERT_EQ( SUCCESS, ProcessKeysInModelEditor() );
    EXPECT_EQ( 0, model_editor.integer_display );
    EXPECT_EQ( 1, model_editor.relative_positions );
    EXPECT_EQ( 0, client.keys[ (uint8_t)'F' ] ) << "a one-shot key is taken";
    EXPECT_EQ( 0, client.keys[ (uint8_t)'R' ] );
    // A pass with nothing held changes nothing, so each press toggles only once.
    ASSERT_EQ( SUCCESS, ProcessKeysInModelEditor() );
    EXPECT_EQ( 0, model_editor.integer_display ) << "once per press";
    // A second press toggles both back.
    Keys( { 'F', 'R' } );
    EXPECT_EQ( 1, model_editor.integer_display );
    EXPECT_EQ( 0, model_editor.relative_positions );
}

TEST_F( ModelEditorTest, ViewMatrix ) {
    struct Row {
        const char *fault;
        float yaw, pitch;
        V3 point;   // in the scene
        V3 camera;  // expected, camera space
    };
    // The camera sits at (0.5, 1.6, 5.5). At yaw 0 the scene offset passes through unchanged: the
    // point (0.5, 0, 0.5) minus the camera gives (0, -1.6, -5), ahead along -z and below.
    const Row rows[] = {
        { "the model's origin ahead and below", 0.0f, 0.0f, { 0.5f, 0.0f, 0.5f }, { 0.0f, -1.6f, -5.0f } },
        { "x to the right", 0.0f, 0.0f, { 1.5f, 1.6f, 5.5f }, { 1.0f, 0.0f, 0.0f } },
        { "yaw 90 looks along -x", 90.0f, 0.0f, { -0.5f, 1.6f, 5.5f }, { 0.0f, 0.0f, -1.0f } },
        { "pitch 90 looks up", 0.0f, 90.0f, { 0.5f, 2.6f, 5.5f }, { 0.0f, 0.0f, -1.0f } },
    };
    for ( const Row &row : rows ) {
        model_editor.position = { 0.5f, 1.6f, 5.5f };
        model_editor.yaw = row.yaw;
        model_editor.pitch = row.pitch;
        float v[ 16 ];
        ModelEditorViewMatrix( v );
        const float p[ 3 ] = { row.point.x, row.point.y, row.point.z };
        float out[ 3 ];
        for ( int32_t r = 0; r < 3; r++ ) {
            // The matrix is read column-major: column r sits at v[r], v[4 + r] and v[8 + r], and
            // the translation at v[12 + r].
            out[ r ] = v[ r ] * p[ 0 ] + v[ 4 + r ] * p[ 1 ] + v[ 8 + r ] * p[ 2 ] + v[ 12 + r ];
        }
        EXPECT_NEAR( row.camera.x, out[ 0 ], 1e-5 ) << row.fault;
        EXPECT_NEAR( row.camera.y, out[ 1 ], 1e-5 ) << row.fault;
        EXPECT_NEAR( row.camera.z, out[ 2 ], 1e-5 ) << row.fault;
    }
}

TEST_F( ModelEditorTest, Ground ) {
    struct Row {
        const char *fault;
        int32_t x, z, entry, y;
    };
    // Each row fixes the expected entry and height for one cell. (0, 5) has an odd x + z yet entry
    // 2, so parity alone does not pick the entry.
    const Row rows[] = {
        { "(0, 0) even", 0, 0, 2, -2 },         { "(1, 1) even", 1, 1, 2, -2 },
        { "(1, 0) odd", 1, 0, 3, -2 },          { "(-1, 0) odd", -1, 0, 3, -2 },
        { "(0, 5) off the checker", 0, 5, 2, -1 }, { "(0, 3) odd", 0, 3, 3, -1 },
        { "(-1, -1) lowered", -1, -1, 2, -2 },  { "(2, 0) ground", 2, 0, 2, -1 },
        { "(-5, -4) odd", -5, -4, 3, -1 },      { "(5, 5)", 5, 5, 2, -1 },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.entry, ModelEditorGroundEntry( row.x, row.z ) ) << row.fault;
        EXPECT_EQ( row.y, ModelEditorGroundY( row.x, row.z ) ) << row.fault;
    }
}

// --- Elements ---------------------------------------------------------------------------------

TEST_F( ModelEditorTest, WalkingTheElements ) {
    // The current group counts as element 0, then come its child groups (arm, leg, head as 1 to
    // 3), then its triangles (front, back as 4 and 5): 1 + 3 + 2 = 6.
    EXPECT_EQ( 6, ModelEditorElementCount() ) << "the group, 3 groups, 2 triangles";
    EXPECT_EQ( "body", Path() );
    // Up from 0 wraps to the last element, and down from the last wraps back to 0.
    Keys( { VK_UP } );
    EXPECT_EQ( 5, model_editor.current_element ) << "up from 0 wraps to n - 1";
    Keys( { VK_DOWN } );
    EXPECT_EQ( 0, model_editor.current_element ) << "down from n - 1 wraps to 0";
    Keys( { VK_DOWN } );
    EXPECT_EQ( 1, model_editor.current_element );
    // Return on a child group makes it current and resets the selection to its element 0.
    Keys( { VK_RETURN } );
    EXPECT_EQ( "body > arm", Path() );
    EXPECT_EQ( 0, model_editor.current_element );
    Keys( { VK_BACK } );
    EXPECT_EQ( "body", Path() );
    EXPECT_EQ( 0, model_editor.current_element );
    Keys( { VK_BACK } );
    EXPECT_EQ( "body", Path() ) << "the root has no parent";
    // Element 2 of body is leg, and element 1 of leg is its only child group, foot.
    model_editor.current_element = 2;
    Keys( { VK_RETURN } );
    model_editor.current_element = 1;
    Keys( { VK_RETURN } );
    EXPECT_EQ( "body > leg > foot", Path() );
    Keys( { VK_RETURN } );
    EXPECT_EQ( "body > leg", Path() ) << "return on element 0 goes up";
    // Return is a one-shot key: the editor clears it.
    EXPECT_EQ( 0, client.keys[ VK_RETURN ] );
    model_editor.current_group = nullptr;
    EXPECT_EQ( "(no data)", Path() );
}

TEST_F( ModelEditorTest, Deleting ) {
    // Deleting leg (element 2) keeps the number, which now names head, because the later groups
    // shift down one place.
    model_editor.current_element = 2;
    Keys( { VK_DELETE } );
    EXPECT_EQ( 2, model_editor.current_element );
    EXPECT_EQ( 5, ModelEditorElementCount() );
    EXPECT_EQ( "head", Name( &Group( Current(), 1 )->name ) ) << "number 2 now names the next element";
    // After that delete the elements are body, arm, head, front and back, so element 4 is back,
    // the last element; deleting it moves the selection to 0.
    model_editor.current_element = 4;
    Keys( { VK_DELETE } );
    EXPECT_EQ( 0, model_editor.current_element ) << "deleting the last selects 0";
    EXPECT_EQ( 4, ModelEditorElementCount() );
    EXPECT_EQ( "front", Name( &Triangle( Current(), 0 )->name ) );
    // Delete on element 0 would remove the current group itself; the editor leaves it in place.
    Keys( { VK_DELETE } );
    EXPECT_EQ( 4, ModelEditorElementCount() ) << "element 0 is not removed";
    // The later groups moved down: their children's links still hold.
    model_editor.current_element = 1;
    Keys( { VK_DELETE } );
    EXPECT_EQ( "head", Name( &Group( Current(), 0 )->name ) );
    ExpectLinks( Root(), "after a removal" );
    // The drawing data follows the tree.
    const client_model_subtype_t *cms =
        &MARRAY_AT( &client_editor_model.client_model_subtypes, client_model_subtype_t, 0 );
    // After the deletes the tree holds one triangle in head and the front triangle, and the
    // rebuilt drawing data matches that count.
    EXPECT_EQ( 2, MArraySize( &cms->triangles ) ) << "head's face and the front";
}

TEST_F( ModelEditorTest, DeletingAGroupBeforeOneWithChildren ) {
    // Deleting arm moves leg to index 0 along with its child foot; the walk below proves that
    // foot's link to leg survived the move.
    model_editor.current_element = 1;  // arm; leg and its foot move down
    Keys( { VK_DELETE } );
    ExpectLinks( Root(), "leg moved down" );
    Keys( { VK_RETURN } );
    model_editor.current_element = 1;
    Keys( { VK_RETURN } );
    EXPECT_EQ( "body > leg > foot", Path() );
    Keys( { VK_BACK } );
    Keys( { VK_BACK } );
    EXPECT_EQ( "body", Path() );
}

TEST_F( ModelEditorTest, Duplicating ) {
    // Duplicating leg appends a copy at the end of the groups, which can move the array. A text
    // entry that points into that array (here at arm's name) is dropped.
    model_editor.current_element = 2;  // leg, with foot below
    TestText pending( "x" );
    client.ui_state.text_entry_target = &Group( Current(), 0 )->name;
    Keys( { MODEL_EDITOR_KEY_F5 } );
    EXPECT_EQ( nullptr, client.ui_state.text_entry_target ) << "the array moved: the entry goes";
    EXPECT_EQ( 2, model_editor.current_element );
    ASSERT_EQ( 4, MArraySize( &Current()->children_groups ) );
    triangle_group_t *copy = Group( Current(), 3 );
    EXPECT_EQ( "leg", Name( &copy->name ) );
    ExpectLinks( Root(), "after a copy" );
    // The copy is group 3, so it is element 4. Its element 1 is its own copy of foot.
    model_editor.current_element = 4;
    Keys( { VK_RETURN } );
    EXPECT_EQ( copy, Current() );
    model_editor.current_element = 1;
    Keys( { VK_RETURN } );
    EXPECT_EQ( "body > leg > foot", Path() );
    Keys( { VK_BACK } );
    // Going back from the copied foot lands on the copy, not on the original leg, so the copy's
    // children were relinked to it.
    EXPECT_EQ( copy, Current() ) << "the copy's child leads back to the copy";
    Keys( { VK_BACK } );
    // With four groups, front is element 5. Its copy is appended as triangle 2 with the same
    // corners.
    model_editor.current_element = 5;  // front
    Keys( { MODEL_EDITOR_KEY_F5 } );
    ASSERT_EQ( 3, MArraySize( &Current()->children_triangles ) );
    EXPECT_EQ( "front", Name( &Triangle( Current(), 2 )->name ) );
    ExpectCorners( Triangle( Current(), 2 ), Corners( Triangle( Current(), 0 ) ), "the copied triangle" );
    // F5 on element 0 copies nothing: the group count stays 4.
    model_editor.current_element = 0;
    Keys( { MODEL_EDITOR_KEY_F5 } );
    EXPECT_EQ( 4, MArraySize( &Current()->children_groups ) ) << "the group itself is not copied";
}

TEST_F( ModelEditorTest, Bounds ) {
    struct Row {
        const char *fault;
        int32_t element, relative;
        bounds_t box;
        V3 offset;
    };
    // Boxes are written as min x, y, z then max x, y, z. Head's face spans 0..1 along x and 0..0.5
    // along y; adding head's offset (0.5, 2, 0) gives 0.5..1.5 and 2..2.5. In relative mode the
    // offsets are left out. An element number past the end gives all zeros.
    const Row root_rows[] = {
        { "the whole tree with offsets", 0, 0, { 0, -2, 0, 4, 2.5f, 2 }, { 0, 0, 0 } },
        { "head's offset applied", 3, 0, { 0.5f, 2, 0, 1.5f, 2.5f, 0 }, { 0, 0, 0 } },
        { "head relative", 3, 1, { 0, 0, 0, 1, 0.5f, 0 }, { 0, 0, 0 } },
        { "a triangle", 4, 0, { 0, 0, 1, 1, 1, 1 }, { 0, 0, 0 } },
        { "out of range", 9, 0, { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0 } },
    };
    auto check = [&]( const Row &row ) {
        bounds_t box;
        float ox, oy, oz;
        // The last argument chooses relative mode. The three outputs receive the current group's
        // offset, not the element's.
        CurrentElementComputeBounds( &box, &ox, &oy, &oz, row.element, row.relative );
        EXPECT_EQ( row.box.min_x, box.min_x ) << row.fault;
        EXPECT_EQ( row.box.min_y, box.min_y ) << row.fault;
        EXPECT_EQ( row.box.min_z, box.min_z ) << row.fault;
        EXPECT_EQ( row.box.max_x, box.max_x ) << row.fault;
        EXPECT_EQ( row.box.max_y, box.max_y ) << row.fault;
        EXPECT_EQ( row.box.max_z, box.max_z ) << row.fault;
        EXPECT_EQ( row.offset.x, ox ) << row.fault;
        EXPECT_EQ( row.offset.y, oy ) << row.fault;
        EXPECT_EQ( row.offset.z, oz ) << row.fault;
    };
    for ( const Row &row : root_rows ) {
        check( row );
    }
    model_editor.current_element = 3;
    Keys( { VK_RETURN } );
    // Inside head, element 0 is head itself, measured in its parent's frame, so the reported
    // offset is zero. Its triangle's box still includes head's offset, which is now reported as
    // (0.5, 2, 0), even in relative mode.
    const Row head_rows[] = {
        { "the group itself in its parent's frame", 0, 0, { 0.5f, 2, 0, 1.5f, 2.5f, 0 }, { 0, 0, 0 } },
        { "its triangle in its own frame", 1, 0, { 0.5f, 2, 0, 1.5f, 2.5f, 0 }, { 0.5f, 2, 0 } },
        { "relative: no offsets, the offset still told", 1, 1, { 0, 0, 0, 1, 0.5f, 0 }, { 0.5f, 2, 0 } },
    };
    for ( const Row &row : head_rows ) {
        check( row );
    }
    // An empty group has no box: zero, and resizing or centring it moves nothing.
    Keys( { VK_BACK } );
    // Walks body > leg > foot, deletes foot's only triangle, then returns to leg so that element 1
    // is the now empty foot.
    model_editor.current_element = 2;
    Keys( { VK_RETURN } );
    model_editor.current_element = 1;
    Keys( { VK_RETURN } );
    model_editor.current_element = 1;
    Keys( { VK_DELETE } );
    Keys( { VK_BACK } );
    model_editor.current_element = 1;
    check( { "an empty group", 1, 0, { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0 } } );
    // Resizing, centring and moving are sent in one pass on the empty group; none of them adds a
    // triangle.
    Keys( { MODEL_EDITOR_KEY_PAD_PLUS, 'C', VK_RIGHT } );
    EXPECT_EQ( 0, MArraySize( &Group( Current(), 0 )->children_triangles ) );
}

TEST_F( ModelEditorTest, ResizingAndMoving ) {
    triangle_group_t *root = Root();
    // Head is 0.5 thick along y: a whole step down would turn it inside out.
    model_editor.current_element = 3;
    Keys( { 'Y', MODEL_EDITOR_KEY_PAD_MINUS } );
    ExpectCorners( Triangle( Group( root, 2 ), 0 ), { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 0.5f, 0 } }, "head stays" );
    // Arm is 1 thick along y: it becomes flat.
    model_editor.current_element = 1;
    // Arm spans 0..1 along y, so a shrink of 1 flattens every corner onto y = 0.
    Keys( { 'Y', MODEL_EDITOR_KEY_PAD_MINUS } );
    ExpectCorners( Triangle( Group( root, 0 ), 0 ), { { 2, 0, 0 }, { 4, 0, 0 }, { 4, 0, 0 } }, "arm a flat" );
    ExpectCorners( Triangle( Group( root, 0 ), 1 ), { { 2, 0, 0 }, { 4, 0, 0 }, { 2, 0, 0 } }, "arm b flat" );
    // Centring arm (2 .. 4 along x) moves it by -3.
    Keys( { 'X', 'C' } );
    ExpectCorners( Triangle( Group( root, 0 ), 0 ), { { -1, 0, 0 }, { 1, 0, 0 }, { 1, 0, 0 } }, "arm a centred" );
    // Stretching "front" along x: its right side and back's shared corner
    // follow; leg's corners at the same places stay.
    model_editor.current_element = 4;
    Keys( { 'X', MODEL_EDITOR_KEY_PAD_PLUS } );
    ExpectCorners( Triangle( root, 0 ), { { 0, 0, 1 }, { 2, 0, 1 }, { 2, 1, 1 } }, "front stretched" );
    ExpectCorners( Triangle( root, 1 ), { { 0, 0, 1 }, { 2, 1, 1 }, { 0, 1, 1 } }, "back follows" );
    ExpectCorners( Triangle( Group( root, 1 ), 0 ), { { 1, 0, 1 }, { 1, 1, 1 }, { 1, 1, 2 } }, "shin stays" );
    // A whole step left with shift: 10 along x; each corner once.
    Keys( { VK_SHIFT, VK_LEFT } );
    ExpectCorners( Triangle( root, 0 ), { { -10, 0, 1 }, { -8, 0, 1 }, { -8, 1, 1 } }, "front moved" );
    ExpectCorners( Triangle( root, 1 ), { { -10, 0, 1 }, { -8, 1, 1 }, { 0, 1, 1 } }, "back's shared corners" );
    // A unit step of a unit-wide triangle: a corner moved onto another
    // corner's old place moves no further.
    model_editor.current_element = 3;
    Keys( { VK_RETURN } );
    model_editor.current_element = 1;
    Keys( { 'X', VK_RIGHT } );
    ExpectCorners( Triangle( Current(), 0 ), { { 1, 0, 0 }, { 2, 0, 0 }, { 1, 0.5f, 0 } }, "face moved by 1" );
    // The drawing data follows the light rebuild.
    const client_model_subtype_t *cms =
        &MARRAY_AT( &client_editor_model.client_model_subtypes, client_model_subtype_t, 0 );
    // Searches the rebuilt blocks for the face's moved positions: x 1 and 2, and y 0.5 on the
    // third vertex.
    bool found = false;
    for ( int32_t i = 0; i < MArraySize( &cms->triangles ); i++ ) {
        const model_vertex_block_t *b = &MARRAY_AT( &cms->triangles, model_vertex_block_t, i );
        found = found || ( b->vertices[ 0 ].pos.x == 1.0f && b->vertices[ 1 ].pos.x == 2.0f &&
                           b->vertices[ 2 ].pos.y == 0.5f );
    }
    EXPECT_TRUE( found ) << "the moved face is in the drawing data";
}

TEST_F( ModelEditorTest, NoCurrentGroup ) {
    // With no current group, every editing key must do nothing and must not crash. Inserting adds
    // no group to the root and no text entry opens.
    model_editor.current_group = nullptr;
    model_editor.current_element = 0;
    Keys( { MODEL_EDITOR_KEY_F5, MODEL_EDITOR_KEY_PAD_PLUS, MODEL_EDITOR_KEY_PAD_MINUS, 'C', VK_LEFT, VK_RIGHT,
            VK_INSERT, VK_DELETE, VK_RETURN, VK_BACK, MODEL_EDITOR_KEY_F6 } );
    EXPECT_EQ( nullptr, model_editor.current_group );
    // Delete without a group sets the selection to -1. Down also gives -1, since there are no
    // elements to wrap over.
    EXPECT_EQ( -1, model_editor.current_element ) << "delete without a group";
    EXPECT_EQ( 0, client.ui_state.mode & UI_MODE_IN_CLIENT_MENU ) << "no text entry opened";
    EXPECT_EQ( 3, MArraySize( &Root()->children_groups ) ) << "nothing inserted";
    model_editor.current_element = 0;
    Keys( { VK_DOWN } );
    EXPECT_EQ( -1, model_editor.current_element );
    EXPECT_EQ( 0, ModelEditorElementCount() );
}

TEST_F( ModelEditorTest, RenameAndTextureEntries ) {
    struct Row {
        const char *fault;
        int32_t element;
        uint8_t key;
        const MString *target;
    };
    triangle_group_t *root = Root();
    // F6 targets the name of the selected element, whether it is the group itself, a child group
    // or a triangle. Return on a triangle targets its first texture name.
    const Row rows[] = {
        { "F6 on the group itself", 0, MODEL_EDITOR_KEY_F6, &root->name },
        { "F6 on a child group", 3, MODEL_EDITOR_KEY_F6, &Group( root, 2 )->name },
        { "F6 on a triangle", 5, MODEL_EDITOR_KEY_F6, &Triangle( root, 1 )->name },
        { "return on a triangle", 4, VK_RETURN,
          &MARRAY_AT( &Triangle( root, 0 )->texture_filenames, MString, 0 ) },
    };
    for ( const Row &row : rows ) {
        model_editor.current_element = row.element;
        Keys( { row.key } );
        EXPECT_TRUE( client.ui_state.mode & UI_MODE_IN_CLIENT_MENU ) << row.fault;
        EXPECT_EQ( row.target, client.ui_state.text_entry_target ) << row.fault;
        // The menu is closed between rows so that each key starts from the plain editor.
        ASSERT_EQ( SUCCESS, QuitMenuActual() );
    }
    // A triangle without texture names: the entry opens with no target.
    MArrayEmpty( &Triangle( root, 1 )->texture_filenames );
    model_editor.current_element = 5;
    Keys( { VK_RETURN } );
    EXPECT_TRUE( client.ui_state.mode & UI_MODE_IN_CLIENT_MENU );
    EXPECT_EQ( nullptr, client.ui_state.text_entry_target );
    ASSERT_EQ( SUCCESS, QuitMenuActual() );
    // Escape opens the editor's menu; Tab is only taken.
    Keys( { VK_ESCAPE, VK_TAB } );
    EXPECT_EQ( MENU_ID_MODEL_EDITOR, client.ui_state.menu_id );
    ASSERT_EQ( SUCCESS, QuitMenuActual() );
}

// --- Models --------------------------------------------------------------------------------------

TEST_F( ModelEditorTest, InsertingTheCube ) {
    // Insert appends a group named "Cube" holding 12 triangles (six faces of two triangles each)
    // after the existing groups. The new group is index 3, element 4, so the kept selection number
    // now names it.
    model_editor.current_element = 4;  // the first triangle
    // The append can move the groups array, so a text entry pointing into it is dropped.
    client.ui_state.text_entry_target = &Group( Root(), 0 )->name;
    Keys( { VK_INSERT } );
    EXPECT_EQ( nullptr, client.ui_state.text_entry_target );
    EXPECT_EQ( 4, model_editor.current_element ) << "the number stays and now names the new group";
    ASSERT_EQ( 4, MArraySize( &Root()->children_groups ) );
    triangle_group_t *cube = Group( Root(), 3 );
    EXPECT_EQ( "Cube", Name( &cube->name ) );
    EXPECT_EQ( 12, MArraySize( &cube->children_triangles ) ) << "six quads";
    ExpectLinks( Root(), "after an insertion" );
    Keys( { VK_RETURN } );
    EXPECT_EQ( "body > Cube", Path() );
}

TEST_F( ModelEditorTest, LoadAndSave ) {
    // Outside the editor both only say so.
    client.ui_state.mode &= ~UI_MODE_MODEL_EDITOR;
    triangle_group_t *before = Current();
    TestText problem;
    // The console text is captured first, so only the lines these two calls add are compared.
    const std::string console = ConsoleText();
    ASSERT_EQ( SUCCESS, ModelEditorLoad( &model_editor, &problem.s ) );
    ASSERT_EQ( SUCCESS, ModelEditorSave( &model_editor, &problem.s ) );
    EXPECT_EQ( "You must be in the model editor to load a model.\n"
               "You must be in the model editor to save a model.\n",
               ConsoleText().substr( console.size() ) );
    EXPECT_EQ( before, Current() );
    EXPECT_EQ( "body", Name( &Root()->name ) );
    EXPECT_FALSE( std::filesystem::exists( folder_ + "/model_editor/main.json" ) );
    client.ui_state.mode |= UI_MODE_MODEL_EDITOR;

    // An edit, then the save reads back as the editor holds it.
    model_editor.current_element = 1;
    // Element 1 is arm; one plain step to the right along axis 0 moves each corner by 1 along x,
    // for example (2, 0, 0) to (3, 0, 0).
    Keys( { VK_RIGHT } );
    ASSERT_EQ( SUCCESS, ModelEditorSave( &model_editor, &problem.s ) );
    ASSERT_EQ( "", problem.str() );
    // The save is read back into a separate model and compared to the editor's tree, group by
    // group and triangle by triangle.
    Model saved;
    ModelInit( &saved );
    ASSERT_EQ( SUCCESS, ModelCreate( &saved ) );
    ASSERT_EQ( SUCCESS, ModelLoad( &client.model_io, &saved, &TestText( folder_ + "/model_editor/main.json" ),
                                   &problem.s ) );
    ASSERT_EQ( "", problem.str() );
    const triangle_group_t *again = &MARRAY_AT( &saved.model_subtypes, model_subtype_t, 0 ).root_group;
    // Wrapped in std::function so the lambda can call itself for each child group. An ASSERT
    // inside it returns from that call only.
    std::function<void( const triangle_group_t *, const triangle_group_t * )> same =
        [&]( const triangle_group_t *a, const triangle_group_t *b ) {
            EXPECT_EQ( Name( &a->name ), Name( &b->name ) );
            EXPECT_EQ( a->dx, b->dx );
            EXPECT_EQ( a->dy, b->dy );
            ASSERT_EQ( MArraySize( &a->children_triangles ), MArraySize( &b->children_triangles ) );
            for ( int32_t i = 0; i < MArraySize( &a->children_triangles ); i++ ) {
                const model_triangle_t *ta = &MARRAY_AT( &a->children_triangles, model_triangle_t, i );
                const model_triangle_t *tb = &MARRAY_AT( &b->children_triangles, model_triangle_t, i );
                EXPECT_EQ( Name( &ta->name ), Name( &tb->name ) );
                ExpectCorners( tb, Corners( ta ), Name( &ta->name ) );
            }
            ASSERT_EQ( MArraySize( &a->children_groups ), MArraySize( &b->children_groups ) );
            for ( int32_t i = 0; i < MArraySize( &a->children_groups ); i++ ) {
                same( &MARRAY_AT( &a->children_groups, triangle_group_t, i ),
                      &MARRAY_AT( &b->children_groups, triangle_group_t, i ) );
            }
        };
    same( Root(), again );
    // The arm's first triangle starts at (2, 0, 0), (4, 0, 0), (4, 1, 0) and is saved shifted by 1
    // along x.
    ExpectCorners( Triangle( Group( const_cast<triangle_group_t *>( again ), 0 ), 0 ), { { 3, 0, 0 }, { 5, 0, 0 }, { 5, 1, 0 } },
                   "the moved arm was saved" );
    ModelDestroy( &saved );

    // The load always reads the game's starting cube.
    model_editor.current_element = 3;
    client.ui_state.text_entry_target = &Root()->name;
    model_editor.yaw = 33.0f;
    ASSERT_EQ( SUCCESS, ModelEditorLoad( &model_editor, &problem.s ) );
    ASSERT_EQ( "", problem.str() );
    EXPECT_EQ( nullptr, client.ui_state.text_entry_target );
    EXPECT_EQ( "Cube", Path() );
    EXPECT_EQ( 0, model_editor.current_element );
    EXPECT_EQ( 33.0f, model_editor.yaw ) << "the camera stays";
    EXPECT_EQ( Root(), Current() );
}

TEST_F( ModelEditorTest, AFailedLoadLeavesNoGroup ) {
    // A data folder of our own whose starting model is broken.
    const std::filesystem::path previous = std::filesystem::current_path();
    const std::string here = TestTempDir();
    std::filesystem::create_directories( here + "/data/models" );
    WriteFile( here + "/data/models/main.json", "{ \"name\" : " );
    std::filesystem::current_path( here );
    TestText problem;
    const int32_t result = ModelEditorLoad( &model_editor, &problem.s );
    // The directory is restored before any assertion, because a failing ASSERT returns early and
    // would otherwise leave later tests in the temporary folder.
    std::filesystem::current_path( previous );
    // A failed parse still returns SUCCESS and reports through the problem text instead.
    ASSERT_EQ( SUCCESS, result );
    EXPECT_NE( "", problem.str() );
    // The old model is gone, so no pointer into it may remain; every key after this finds no
    // group.
    EXPECT_EQ( nullptr, model_editor.current_group ) << "no group of the destroyed model";
    EXPECT_EQ( "(no data)", Path() );
    Keys( { VK_RIGHT, VK_DELETE, MODEL_EDITOR_KEY_F5, VK_INSERT, VK_RETURN, MODEL_EDITOR_KEY_F6 } );
    Keys( { VK_UP } );
    EXPECT_EQ( -1, model_editor.current_element );
    // Save with no model writes no file and reports "no model to save".
    ASSERT_EQ( SUCCESS, ModelEditorSave( &model_editor, &problem.s ) );
    EXPECT_EQ( "no model to save", problem.str() );
    EXPECT_FALSE( std::filesystem::exists( folder_ + "/model_editor/main.json" ) );
}

}  // namespace

