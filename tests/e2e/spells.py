"""The spells the run types into the console, kept in one place (the README's
walkthrough uses the same texts)."""

# The report: where the player's body stands, in blocks along x and z, as
# seen from the first entity the player sees (the world's entities stand
# still, so the numbers follow the player: a walk changes them, a reload
# gives them back). Sigilcode has no sensor of the world's own coordinates
# nor of a block's terrain, so this is the position a spell can tell.
REPORT = (
    "a:float=0.0;select self;list visible;get position;"
    'get x(a);message fractional(a);message text(" ");'
    "get z(a);message fractional(a);message new line;show message"
)
# What a report line looks like: two numbers.
REPORT_LINE = r"^(-?[0-9]+\.[0-9]+) (-?[0-9]+\.[0-9]+)$"

# The body of the shipped scroll "stone bridge" made the player's own spell
# with the spell editor's commands, on the body that "examined handle" names
# (the universal menu that the I key opens sets it): a new spell (its name
# comes back in n and is printed), its four lines inserted as calls with
# default arguments (instructions 130 "select self", 136 "select position
# around", 137 "cubic expansion" and 241 "terrain volume"), the arguments
# that differ from the defaults typed in, then the spell prepared in the main
# hand, which the left button casts. Typed as one line: each editor
# instruction takes a tick.
# One argument differs from the scroll's: the slab goes 20 degrees above the
# level instead of 30 below. A new world starts at dawn, when new rock on the
# ground is as dark as the soil around it; against the sky it stands out.
STONE_BRIDGE = (
    'n:text="";create_spell(n);'
    'edit(n,0,-130,"");'
    'edit(n,1,-136,"");edit_call_cv(n,1,0,"3.0");edit_call_cv(n,1,3,"20.0");'
    'edit(n,2,-137,"");edit_call_cv(n,2,0,"absolute");edit_call_cv(n,2,1,"1.5");'
    'edit_call_cv(n,2,2,"0.5");edit_call_cv(n,2,3,"1.5");'
    'edit(n,3,-241,"");edit_call_cv(n,3,0,"rock terrain");'
    "prepare_spell(any hand,n);print(n)"
)
