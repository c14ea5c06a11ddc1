#!/usr/bin/env python3
"""Writes the SVG sources of the built-in animal faces into resources/art/faces/<name>/.

Each face is drawn from a few shared parts so that its state pictures (half, open, shut, wide,
plain), sheets and brows layer line up with the main picture pixel for pixel. Run it after changing
a face; the build renders the SVGs into the pack file layout. The descriptions (face_<name>.json)
are written by hand beside the SVGs.
"""
import math
import os
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "art", "faces")


def svg(w, h, body, note):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n'
            f'  <!-- {note} -->\n{body}</svg>\n')


def write(name, part, text):
    folder = os.path.join(OUT, name)
    os.makedirs(folder, exist_ok=True)
    suffix = "" if part == "" else "_" + part
    with open(os.path.join(folder, f"face_{name}{suffix}.svg"), "w") as f:
        f.write(text)


# ----------------------------------------------------------------------------- shared parts

def eye(cx, cy, r, iris, look="open", stroke="#2f3140", lid="#000"):
    """An eye centred at (cx, cy) with radius r: open (white, iris, dark pupil on the centre), shut
    (a closed arc over the eye colour `lid`), or wide (bigger white, small pupil)."""
    if look == "shut":
        return (f'  <ellipse cx="{cx}" cy="{cy}" rx="{r * 1.08:.1f}" ry="{r:.1f}" fill="{lid}"/>\n'
                f'  <path d="M{cx - r * 0.85:.1f},{cy - r * 0.05:.1f} Q{cx:.1f},{cy + r * 0.55:.1f} '
                f'{cx + r * 0.85:.1f},{cy - r * 0.05:.1f}" fill="none" stroke="{stroke}" stroke-width="{max(4, r * 0.14):.1f}" '
                f'stroke-linecap="round"/>\n'
                f'  <path d="M{cx - r * 0.7:.1f},{cy + r * 0.3:.1f} l-{r * 0.18:.1f},{r * 0.22:.1f} M{cx:.1f},{cy + r * 0.45:.1f} '
                f'l0,{r * 0.25:.1f} M{cx + r * 0.7:.1f},{cy + r * 0.3:.1f} l{r * 0.18:.1f},{r * 0.22:.1f}" stroke="{stroke}" '
                f'stroke-width="{max(3, r * 0.09):.1f}" stroke-linecap="round"/>\n')
    k = 1.22 if look == "wide" else 1.0
    pupil = 0.32 if look == "wide" else 0.45
    return (f'  <ellipse cx="{cx}" cy="{cy}" rx="{r * k:.1f}" ry="{r * k * 0.96:.1f}" fill="#ffffff" stroke="{stroke}" '
            f'stroke-width="{max(4, r * 0.1):.1f}"/>\n'
            f'  <circle cx="{cx}" cy="{cy}" r="{r * 0.7 * (0.85 if look == "wide" else 1):.1f}" fill="{iris}"/>\n'
            f'  <circle cx="{cx}" cy="{cy}" r="{r * pupil:.1f}" fill="#1b1d2a"/>\n'
            f'  <circle cx="{cx - r * 0.25:.1f}" cy="{cy - r * 0.28:.1f}" r="{r * 0.18:.1f}" fill="#ffffff"/>\n')


def smile(cx, cy, w, stroke, width=7):
    return (f'  <path d="M{cx - w / 2:.1f},{cy - w * 0.08:.1f} Q{cx - w / 4:.1f},{cy + w * 0.18:.1f} {cx:.1f},{cy:.1f} '
            f'Q{cx + w / 4:.1f},{cy + w * 0.18:.1f} {cx + w / 2:.1f},{cy - w * 0.08:.1f}" fill="none" stroke="{stroke}" '
            f'stroke-width="{width}" stroke-linecap="round"/>\n')


def open_mouth(cx, top, w, depth, stroke="#6b2a33"):
    """A mouth opened `depth` deep below the line `top`: dark inside, a tongue, an outline."""
    if depth <= 0:
        return smile(cx, top, w, stroke)
    return (f'  <path d="M{cx - w / 2:.1f},{top:.1f} Q{cx:.1f},{top + depth * 0.12:.1f} {cx + w / 2:.1f},{top:.1f} '
            f'C{cx + w * 0.46:.1f},{top + depth * 0.8:.1f} {cx + w * 0.25:.1f},{top + depth:.1f} {cx:.1f},{top + depth:.1f} '
            f'C{cx - w * 0.25:.1f},{top + depth:.1f} {cx - w * 0.46:.1f},{top + depth * 0.8:.1f} {cx - w / 2:.1f},{top:.1f} Z" '
            f'fill="#4a1820" stroke="{stroke}" stroke-width="6" stroke-linejoin="round"/>\n'
            f'  <ellipse cx="{cx:.1f}" cy="{top + depth * 0.78:.1f}" rx="{w * 0.24:.1f}" ry="{depth * 0.2:.1f}" fill="#e58c98"/>\n')


def brow(cx, cy, w, angle, colour, width=12):
    a = math.radians(angle)
    dx, dy = math.cos(a) * w / 2, math.sin(a) * w / 2
    return (f'  <path d="M{cx - dx:.1f},{cy - dy:.1f} Q{cx:.1f},{cy - 10:.1f} {cx + dx:.1f},{cy + dy:.1f}" fill="none" '
            f'stroke="{colour}" stroke-width="{width}" stroke-linecap="round"/>\n')


# ----------------------------------------------------------------------------- fox (600 × 600)
# Mouth sheet, shut picture with an eye box, brows from the description.

def fox(eyes="open", mouth_depth=0, sheet_frame=None):
    head = ('  <g stroke="#8a3d12" stroke-width="8" stroke-linejoin="round">\n'
            '    <path d="M110,250 L90,40 L250,150 Z" fill="#e8772e"/>\n'
            '    <path d="M490,250 L510,40 L350,150 Z" fill="#e8772e"/>\n'
            '    <path d="M300,120 C450,120 540,210 545,330 C548,420 470,500 390,545 L300,575 L210,545 '
            'C130,500 52,420 55,330 C60,210 150,120 300,120 Z" fill="#ef8a3c"/>\n'
            '  </g>\n'
            '  <path d="M120,220 L108,80 L215,155 Z" fill="#3a2219"/>\n'
            '  <path d="M480,220 L492,80 L385,155 Z" fill="#3a2219"/>\n'
            '  <path d="M62,350 C120,380 200,400 250,440 C270,500 290,540 300,570 C310,540 330,500 350,440 '
            'C400,400 480,380 538,350 C520,430 460,500 390,545 L300,575 L210,545 C140,500 80,430 62,350 Z" '
            'fill="#fff6ea"/>\n')
    body = head
    body += eye(216, 300, 36, "#7a4a12", eyes, lid="#ef8a3c")
    body += eye(384, 300, 36, "#7a4a12", eyes, lid="#ef8a3c")
    body += brow(216, 240, 70, 8, "#8a3d12") + brow(384, 240, 70, -8, "#8a3d12")
    body += '  <ellipse cx="300" cy="430" rx="30" ry="20" fill="#2b1a16"/>\n'
    body += '  <path d="M300,450 L300,462" stroke="#2b1a16" stroke-width="6" stroke-linecap="round"/>\n'
    body += open_mouth(300, 462, 96, mouth_depth)
    return body


def fox_sheet():
    # Four frames of 144 × 108 (0.24 W × 0.18 H), two a row; the frame's top-left lies at (0.38, 0.72)
    # of the face: the cell is the face's own pixels from (228, 432), mouth opening further each frame.
    cells = ""
    for i, depth in enumerate([0, 22, 44, 70]):
        col, row = i % 2, i // 2
        ox, oy = col * 144, row * 108
        cells += (f'  <g transform="translate({ox - 228},{oy - 432})">\n'
                  f'    <clipPath id="c{i}"><rect x="228" y="432" width="144" height="108"/></clipPath>\n'
                  f'    <g clip-path="url(#c{i})">\n'
                  f'      <rect x="228" y="432" width="144" height="108" fill="#fff6ea"/>\n'
                  f'      <ellipse cx="300" cy="430" rx="30" ry="20" fill="#2b1a16"/>\n'
                  f'      <path d="M300,450 L300,462" stroke="#2b1a16" stroke-width="6" stroke-linecap="round"/>\n'
                  + open_mouth(300, 462, 96, depth) + '    </g>\n  </g>\n')
    return svg(288, 216, cells, "Fox mouth sheet: four frames, two a row, frame 0 closed")


# ----------------------------------------------------------------------------- owl (600 × 600)
# Open beak stretched along three mouth lines, drawn lids, wide eyes through one ellipse.

def owl(eyes="open", beak_open=0):
    body = ('  <g stroke="#4d3219" stroke-width="8" stroke-linejoin="round">\n'
            '    <path d="M120,150 L150,60 L215,125 Z" fill="#8a5a2e"/>\n'
            '    <path d="M480,150 L450,60 L385,125 Z" fill="#8a5a2e"/>\n'
            '    <path d="M300,95 C470,95 560,210 560,350 C560,480 450,575 300,575 C150,575 40,480 40,350 '
            'C40,210 130,95 300,95 Z" fill="#a06b37"/>\n'
            '  </g>\n'
            '  <path d="M300,170 C390,170 460,200 500,250 C520,330 500,420 470,470 C420,540 360,560 300,560 '
            'C240,560 180,540 130,470 C100,420 80,330 100,250 C140,200 210,170 300,170 Z" fill="#d9b27c"/>\n'
            '  <g fill="none" stroke="#b98d55" stroke-width="5" stroke-linecap="round">\n'
            '    <path d="M230,500 q12,14 24,0"/><path d="M288,512 q12,14 24,0"/><path d="M346,500 q12,14 24,0"/>\n'
            '  </g>\n'
            '  <circle cx="198" cy="270" r="82" fill="#f3e2c4" stroke="#4d3219" stroke-width="6"/>\n'
            '  <circle cx="402" cy="270" r="82" fill="#f3e2c4" stroke="#4d3219" stroke-width="6"/>\n')
    body += eye(198, 270, 54, "#f0a417", eyes, lid="#f3e2c4")
    body += eye(402, 270, 54, "#f0a417", eyes, lid="#f3e2c4")
    # Beak: the upper half is fixed; the lower half drops as the beak opens.
    drop = beak_open
    body += (f'  <path d="M262,372 L338,372 L300,{436 + drop:.0f} Z" fill="#4a1820" stroke="#6b3b10" stroke-width="5" '
             f'stroke-linejoin="round"/>\n' if drop > 0 else "")
    body += (f'  <path d="M270,{392 + drop:.0f} L330,{392 + drop:.0f} L300,{452 + drop:.0f} Z" fill="#e39a22" '
             f'stroke="#6b3b10" stroke-width="5" stroke-linejoin="round"/>\n')
    body += ('  <path d="M256,350 L344,350 L300,412 Z" fill="#f4b62e" stroke="#6b3b10" stroke-width="5" '
             'stroke-linejoin="round"/>\n')
    return body


# ----------------------------------------------------------------------------- coffee bean (600 × 640)
# Half and open mouths faded in, drawn lids, brows from the description, plain mouth area.

def coffeebean(mouth="closed"):
    body = ('  <defs><radialGradient id="bean" cx="0.4" cy="0.32" r="0.75">\n'
            '    <stop offset="0" stop-color="#9a5e36"/><stop offset="1" stop-color="#5e3519"/>\n'
            '  </radialGradient></defs>\n'
            '  <path d="M300,40 C470,40 560,180 560,340 C560,500 460,610 300,610 C140,610 40,500 40,340 '
            'C40,180 130,40 300,40 Z" fill="url(#bean)" stroke="#3a1f0c" stroke-width="9"/>\n'
            '  <path d="M300,52 C250,130 330,210 290,280" fill="none" stroke="#3a1f0c" stroke-width="12" '
            'stroke-linecap="round"/>\n'
            '  <ellipse cx="200" cy="140" rx="70" ry="28" transform="rotate(-30 200 140)" fill="#ffffff" '
            'opacity="0.22"/>\n'
            '  <ellipse cx="150" cy="420" rx="42" ry="24" fill="#e07a6a" opacity="0.45"/>\n'
            '  <ellipse cx="450" cy="420" rx="42" ry="24" fill="#e07a6a" opacity="0.45"/>\n')
    body += eye(228, 300, 34, "#3c7a3a", lid="#7a4626")
    body += eye(372, 300, 34, "#3c7a3a", lid="#7a4626")
    body += brow(228, 238, 64, -6, "#2e1707", 11) + brow(372, 238, 64, 6, "#2e1707", 11)
    if mouth == "plain":
        body += '  <ellipse cx="300" cy="452" rx="62" ry="36" fill="#7a4626"/>\n'
    elif mouth == "half":
        body += open_mouth(300, 440, 86, 30)
    elif mouth == "open":
        body += open_mouth(300, 440, 96, 64)
    else:
        body += smile(300, 442, 86, "#2e1707", 8)
    return body


# ----------------------------------------------------------------------------- the turvels (640 × 760)
# Hooded turvel heads with a crown for head wear. evilturvel: open mouth faded in, shut picture with
# an eye box, wide eyes per eye, brows layer, plain mouth area. beastturvel: flexing arms, a stretched
# open mouth, a brows layer and drawn lids.

TURVEL_HEAD = ('  <g stroke="{line}" stroke-width="9" stroke-linejoin="round">\n'
               '    <circle cx="140" cy="150" r="62" fill="{fur}"/>\n'
               '    <circle cx="500" cy="150" r="62" fill="{fur}"/>\n'
               '    <path d="M320,60 C520,60 590,230 590,420 C590,610 470,720 320,720 C170,720 50,610 50,420 '
               'C50,230 120,60 320,60 Z" fill="{fur}"/>\n'
               '  </g>\n'
               '  <ellipse cx="320" cy="440" rx="220" ry="235" fill="{face}" stroke="{faceline}" stroke-width="5"/>\n')


def horns():
    return ('  <g fill="#3b2a4a" stroke="#1c1324" stroke-width="7" stroke-linejoin="round">\n'
            '    <path d="M190,120 C160,60 170,20 200,0 C205,50 230,90 250,105 Z"/>\n'
            '    <path d="M450,120 C480,60 470,20 440,0 C435,50 410,90 390,105 Z"/>\n'
            '  </g>\n')


def evil_brows(angle=0, only_brows=False):
    out = ""
    for cx, sign in ((232, 1), (408, -1)):
        a = sign * 18 + angle * sign
        out += (f'  <path d="M{cx - 55},{300 - sign * 0} L{cx + 55},{300}" transform="rotate({a} {cx} 300)" '
                f'stroke="#2a1b33" stroke-width="22" stroke-linecap="round"/>\n')
    return out


def evilturvel(eyes="open", mouth="closed", brows=True):
    body = horns() + TURVEL_HEAD.format(line="#1f4f4a", fur="#3a7f72", face="#d9e8c9", faceline="#a8bf98")
    body += eye(232, 380, 46, "#c0262d", eyes, lid="#c4d6b3")
    body += eye(408, 380, 46, "#c0262d", eyes, lid="#c4d6b3")
    if brows:
        body += evil_brows()
    if mouth == "plain":
        body += '  <ellipse cx="320" cy="560" rx="86" ry="46" fill="#c4d6b3"/>\n'
    elif mouth == "open":
        body += open_mouth(320, 540, 140, 80)
    else:
        body += ('  <path d="M250,548 Q320,590 390,548" fill="none" stroke="#1f3a2c" stroke-width="9" '
                 'stroke-linecap="round"/>\n'
                 '  <path d="M268,556 l10,18 l10,-14 M352,556 l-10,18 l-10,-14" fill="#ffffff" stroke="#1f3a2c" '
                 'stroke-width="3"/>\n')
    return body


def beast_arm(side, angle):
    """A furry arm at the picture's side, pivoting at the shoulder; angle 0 hangs down, 100 flexes
    the forearm up with the biceps out."""
    sx = 80 if side < 0 else 560
    flip = 1 if side < 0 else -1
    return (f'  <g transform="translate({sx},470) scale({flip},1)">\n'
            f'    <g transform="rotate({angle * 0.35:.1f})">\n'
            f'      <path d="M-10,0 C-60,10 -70,60 -60,110 L-20,115 C-20,80 0,40 10,10 Z" fill="#6a3f8f" '
            f'stroke="#2b1a3a" stroke-width="7" stroke-linejoin="round"/>\n'
            f'      <ellipse cx="-48" cy="{60 - angle * 0.12:.1f}" rx="{22 + angle * 0.08:.1f}" ry="{20 + angle * 0.05:.1f}" '
            f'fill="#7d4ca6" stroke="#2b1a3a" stroke-width="5"/>\n'
            f'      <g transform="translate(-40,112) rotate({-angle * 1.4:.1f})">\n'
            f'        <path d="M-20,0 L20,0 L16,70 L-16,70 Z" fill="#6a3f8f" stroke="#2b1a3a" stroke-width="7" '
            f'stroke-linejoin="round"/>\n'
            f'        <circle cx="0" cy="82" r="22" fill="#e7c9f2" stroke="#2b1a3a" stroke-width="6"/>\n'
            f'      </g>\n'
            f'    </g>\n'
            f'  </g>\n')


def beastturvel(eyes="open", beak=0, arms=True, brows=True):
    body = ""
    if arms:
        body += beast_arm(-1, 0) + beast_arm(1, 0)
    body += ('  <g stroke="#2b1a3a" stroke-width="9" stroke-linejoin="round">\n'
             '    <path d="M200,90 L170,10 L250,70 Z" fill="#6a3f8f"/>\n'
             '    <path d="M440,90 L470,10 L390,70 Z" fill="#6a3f8f"/>\n'
             '    <path d="M320,50 C480,50 530,200 530,380 C530,560 450,700 320,700 C190,700 110,560 110,380 '
             'C110,200 160,50 320,50 Z" fill="#7d4ca6"/>\n'
             '  </g>\n'
             '  <ellipse cx="320" cy="430" rx="170" ry="210" fill="#e7c9f2" stroke="#b493c4" stroke-width="5"/>\n')
    body += eye(262, 360, 38, "#2f9e55", eyes, lid="#d9b8e6")
    body += eye(378, 360, 38, "#2f9e55", eyes, lid="#d9b8e6")
    if brows:
        body += brow(262, 300, 74, 12, "#2b1a3a", 16) + brow(378, 300, 74, -12, "#2b1a3a", 16)
    # Jaw: the band between the lip line (y 520) and the chin line (y 560) stretches as it opens.
    body += f'  <path d="M250,520 L390,520 L376,{560 + beak:.0f} L264,{560 + beak:.0f} Z" fill="#e7c9f2"/>\n'
    if beak > 0:
        body += (f'  <path d="M250,520 L390,520 C384,{540 + beak * 0.8:.0f} 360,{552 + beak:.0f} 320,{552 + beak:.0f} '
                 f'C280,{552 + beak:.0f} 256,{540 + beak * 0.8:.0f} 250,520 Z" fill="#4a1820" stroke="#2b1a3a" '
                 f'stroke-width="6"/>\n'
                 f'  <path d="M262,522 l10,16 l10,-16 M358,522 l10,16 l10,-16" fill="#ffffff" stroke="#2b1a3a" '
                 f'stroke-width="3"/>\n')
    else:
        body += ('  <path d="M250,520 Q320,540 390,520" fill="none" stroke="#2b1a3a" stroke-width="8" '
                 'stroke-linecap="round"/>\n'
                 '  <path d="M262,522 l10,16 l10,-14 M358,522 l10,16 l10,-14" fill="#ffffff" stroke="#2b1a3a" '
                 'stroke-width="3"/>\n')
    body += f'  <path d="M240,{600 + beak:.0f} Q320,{640 + beak:.0f} 400,{600 + beak:.0f}" fill="none" stroke="#b493c4" stroke-width="5"/>\n'
    return body


def beast_flex_sheet():
    # Four frames, two a row. A cell is two side pieces of 0.16 W (102 px) by the band of 0.44 H
    # (334 px) whose top lies at 0.56 H (426 px) and reaches the picture's foot: the left arm then
    # the right arm, flexing further each frame.
    cw, ch, top = 102, 334, 426
    cells = ""
    for i, angle in enumerate([0, 30, 55, 75]):
        col, row = i % 2, i // 2
        for half, side in ((0, -1), (1, 1)):
            ox = 2 * col * cw + half * cw
            oy = row * ch
            src_x = 0 if side < 0 else 640 - cw
            cells += (f'  <svg x="{ox}" y="{oy}" width="{cw}" height="{ch}" viewBox="{src_x} {top} {cw} {ch}">\n'
                      + beast_arm(side, angle) + '  </svg>\n')
    return svg(4 * cw, 2 * ch, cells, "Beast turvel flex sheet: four frames, two a row, each the left and right arm")


def main():
    write("fox", "", svg(600, 600, fox(), "Fox: eyes at (216,300) and (384,300), mouth at (300,462)"))
    write("fox", "shut", svg(600, 600, fox(eyes="shut"), "Fox with its eyes shut"))
    write("fox", "mouth", fox_sheet())

    write("owl", "", svg(600, 600, owl(), "Owl: eyes at (198,270) and (402,270), beak at (300,392)"))
    write("owl", "open", svg(600, 600, owl(beak_open=40), "Owl with its beak open"))
    write("owl", "wide", svg(600, 600, owl(eyes="wide"), "Owl with wide eyes"))

    write("coffeebean", "", svg(600, 640, coffeebean(), "Coffee bean: eyes at (228,300) and (372,300), mouth at (300,442)"))
    write("coffeebean", "half", svg(600, 640, coffeebean("half"), "Coffee bean, mouth half open"))
    write("coffeebean", "open", svg(600, 640, coffeebean("open"), "Coffee bean, mouth open"))
    write("coffeebean", "plain", svg(600, 640, coffeebean("plain"), "Coffee bean, plain mouth area"))

    write("evilturvel", "", svg(640, 760, evilturvel(brows=False),
                                "Evil turvel: eyes at (232,380) and (408,380), mouth at (320,548); brows in their layer"))
    write("evilturvel", "open", svg(640, 760, evilturvel(mouth="open", brows=False), "Evil turvel, mouth open"))
    write("evilturvel", "shut", svg(640, 760, evilturvel(eyes="shut", brows=False), "Evil turvel, eyes shut"))
    write("evilturvel", "wide", svg(640, 760, evilturvel(eyes="wide", brows=False), "Evil turvel, eyes wide"))
    write("evilturvel", "plain", svg(640, 760, evilturvel(mouth="plain", brows=False), "Evil turvel, plain mouth area"))
    write("evilturvel", "brows", svg(640, 760, evil_brows(), "Evil turvel brows layer"))

    write("beastturvel", "", svg(640, 760, beastturvel(brows=False),
                                 "Beast turvel: eyes at (262,360) and (378,360), mouth at (320,520); brows in their layer"))
    write("beastturvel", "open", svg(640, 760, beastturvel(beak=60, brows=False), "Beast turvel, jaw open"))
    write("beastturvel", "brows", svg(640, 760, brow(262, 300, 74, 12, "#2b1a3a", 16) + brow(378, 300, 74, -12, "#2b1a3a", 16),
                                      "Beast turvel brows layer"))
    write("beastturvel", "flex", beast_flex_sheet())


if __name__ == "__main__":
    sys.exit(main())
