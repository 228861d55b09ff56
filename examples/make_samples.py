#!/usr/bin/env python3
"""Writes the sample listings of a small orbital-evolution run and the history
files that objhist makes from them for one object.

The run: four giant planets (objects 1 to 4) and 32 test particles (objects 5
to 36) between them, with an output every 250 years for 200 output times.
Particles that meet a planet closely have their orbits changed; a particle
that hits a planet (Dm/R below 1) or is thrown onto an open orbit is lost and
is missing from every later snapshot.

Files written (into the directory of this script, or --out DIR):

  orbitas.sal           the orbit listing, as the integrator writes it
  encuent.sal           the encounter listing, as the integrator writes it
  expected/evo0012.dat  the orbit history file of object 12 after one run
  expected/enc0012.dat  the encounter history file of object 12 after one run

The expected history files are made here, from the very values written into
the listings, by the column rules of objhist (fixed-point fields rounded from
the exact binary value that the listing's decimal text reads as, right
justified, no minus sign on a value that rounds to zero, asterisks when a
value does not fit). The generator never writes a listing value that lies
exactly half-way between two values of its history field, so no tie rule is
involved. Only the Python 3 standard library is used; the output does not
depend on the machine beyond the platform's floating-point functions.
"""

import argparse
import math
import os
import random
from decimal import Decimal, localcontext, ROUND_HALF_EVEN

OBJECT = 12                 # the object whose history files are expected
SEED = 19840412
OUTPUT_STEP = 250.0         # years between snapshots
OUTPUT_TIMES = 200

# Giant planets: number, a (AU), e, i, node, argument of pericentre, mean anomaly at t = 0.
PLANETS = [
    (1, 5.2034, 0.0484, 1.3033, 100.5562, 273.8770, 19.6500),
    (2, 9.5371, 0.0539, 2.4845, 113.7150, 339.3920, 317.3550),
    (3, 19.1913, 0.0473, 0.7699, 74.2299, 96.7340, 142.2840),
    (4, 30.0690, 0.0086, 1.7692, 131.7217, 273.2490, 259.9150),
]
FIRST_PARTICLE = 5
PARTICLES = 32

ORBIT_HEADER = ("        t          a          e      i     nodo  ", "argper anomed  obj")
ENCOUNTER_HEADER = "       t enc  Dm/R  Vp(K/s)  energ   Pla  Par"


# --- objhist's column rules ------------------------------------------------

def edit_fixed(text, w, d):
    """The Fw.d field that objhist writes for the listing value `text`."""
    with localcontext() as ctx:
        ctx.prec = 1000
        x = Decimal(float(text))          # the exact double the tool reads
        negative = x < 0
        magnitude = -x if negative else x
        unit = Decimal(1).scaleb(-d)
        rounded = magnitude.quantize(unit, rounding=ROUND_HALF_EVEN)
        if abs(magnitude - rounded) * 2 == unit:
            raise ValueError("%s lies half-way between two F%d.%d values" % (text, w, d))
        digits = format(rounded, "f")
    if negative and set(digits) <= set("0."):
        negative = False
    sign = "-" if negative else ""
    n = len(digits) + len(sign)
    if n <= w:
        return " " * (w - n) + sign + digits
    if digits.startswith("0") and n - 1 == w:
        return sign + digits[1:]
    return "*" * w


def edit_integer(v, w):
    digits = str(abs(v))
    spare = w - len(digits) - (1 if v < 0 else 0)
    if spare < 0:
        return "*" * w
    return " " * spare + ("-" if v < 0 else "") + digits


def orbit_history_record(time, record):
    number, a, e, i, node, argper, anomaly = record
    return (edit_fixed(time, 14, 3) + edit_fixed(a, 12, 6) + edit_fixed(e, 9, 6)
            + "".join(edit_fixed(x, 7, 2) for x in (i, node, argper, anomaly))
            + edit_integer(int(number), 5) + "\n")


def encounter_history_record(record):
    t, dist, vel, energy, planet, particle = record
    return (edit_fixed(t, 14, 3) + edit_fixed(dist, 7, 1) + edit_fixed(vel, 6, 2)
            + edit_fixed(energy, 9, 4) + edit_integer(int(planet), 5)
            + edit_integer(int(particle), 5) + "\n")


# --- the listings' own columns -------------------------------------------

def column(x, width, places, history_places):
    """x written as the integrator does ('%width.placesf'), nudged by one unit
    in its last place when the text would lie half-way between two values of
    the history field with history_places decimals."""
    step = 10.0 ** -places
    for _ in range(10):
        text = "%*.*f" % (width, places, x)
        try:
            edit_fixed(text, 40, history_places)
        except ValueError:
            x += step
            continue
        if not text.startswith(" "):
            raise ValueError("value %r fills its column of %d" % (text, width))
        return text
    raise ValueError("no value near %r avoids a tie" % x)


def mod360(x):
    return x % 360.0


class Body:
    def __init__(self, number, a, e, i, node, argper, anomaly):
        self.number = number
        self.a, self.e, self.i = a, e, i
        self.node, self.argper, self.anomaly0 = node, argper, anomaly
        self.epoch = 0.0
        self.lost = False
        self.wobble = 0.0

    def elements(self, t):
        period = self.a ** 1.5                      # years, a in AU
        dt = t - self.epoch
        phase = 2.0 * math.pi * t / (4000.0 + 37.0 * self.number)
        a = self.a * (1.0 + self.wobble * math.sin(phase))
        e = max(0.0, self.e * (1.0 + 0.05 * math.cos(phase)))
        i = self.i * (1.0 + 0.02 * math.sin(0.5 * phase))
        node = mod360(self.node - 360.0 * dt / (60000.0 + 900.0 * self.number))
        argper = mod360(self.argper + 360.0 * dt / (45000.0 + 700.0 * self.number))
        anomaly = mod360(self.anomaly0 + 360.0 * dt / period)
        return a, e, i, node, argper, anomaly

    def kick(self, t, rng, scale):
        a, e, i, node, argper, anomaly = self.elements(t)
        self.a = a * (1.0 + scale * (2.0 * rng.random() - 1.0))
        self.e = min(0.95, abs(e + 0.6 * scale * (2.0 * rng.random() - 1.0)))
        self.i = abs(i + 20.0 * scale * (2.0 * rng.random() - 1.0))
        self.node, self.argper, self.anomaly0 = node, argper, anomaly
        self.epoch = t


def make_run():
    rng = random.Random(SEED)
    planets = [Body(*p) for p in PLANETS]
    for p in planets:
        p.wobble = 0.0004
    particles = []
    for k in range(PARTICLES):
        number = FIRST_PARTICLE + k
        a = 5.8 + 26.0 * rng.random()
        particle = Body(number, a, 0.01 + 0.25 * rng.random(), 12.0 * rng.random(),
                        360.0 * rng.random(), 360.0 * rng.random(), 360.0 * rng.random())
        particle.wobble = 0.003 + 0.01 * rng.random()
        particles.append(particle)

    end = OUTPUT_STEP * (OUTPUT_TIMES - 1)

    # Close encounters: each particle meets the planets on either side of its
    # orbit now and then; the chosen object has a scripted history that ends
    # when it hits planet 3.
    events = []
    for particle in particles:
        if particle.number == OBJECT:
            continue
        count = int(rng.random() * 5.0)
        for _ in range(count):
            t = end * rng.random()
            nearest = min(PLANETS, key=lambda p: abs(p[1] - particle.a))
            events.append((t, nearest[0], particle.number, None))
    events += [
        (3187.41725, 2, OBJECT, (212.6, 5.3125, -0.127363)),
        (9560.08211, 3, OBJECT, (38.49, 2.87452, -0.0000314)),   # energy rounds to 0.0000
        (9560.96843, 3, OBJECT, (41.07, 2.91806, 0.0038211)),
        (17403.22018, 2, OBJECT, (5.77, 9.40417, 0.2281964)),
        (26111.50072, 3, OBJECT, (0.912, 13.17759, -1.0533018)),  # hits planet 3: lost
    ]
    events.sort()

    snapshots = []        # (time text, [element record texts])
    encounters = []       # encounter record texts
    event_index = 0
    for step in range(OUTPUT_TIMES):
        t = OUTPUT_STEP * step
        while event_index < len(events) and events[event_index][0] <= t:
            et, planet, number, scripted = events[event_index]
            event_index += 1
            particle = particles[number - FIRST_PARTICLE]
            if particle.lost:
                continue
            if scripted is not None:
                dist, vel, energy = scripted
            else:
                dist = math.exp(math.log(1.5) + (math.log(900.0) - math.log(1.5)) * rng.random())
                vel = 1.5 + 18.0 * rng.random()
                energy = 0.6 * (2.0 * rng.random() - 1.0) ** 3
            encounters.append((column(et, 14, 4, 3), column(dist, 10, 3, 1), column(vel, 9, 4, 2),
                               column(energy, 12, 7, 4), "%5d" % planet, "%5d" % number))
            if dist < 1.0:
                particle.lost = True
            else:
                particle.kick(et, rng, min(0.25, 3.0 / dist))
                if particle.e >= 0.95 or particle.a > 60.0 or particle.a < 1.0:
                    particle.lost = True
        records = []
        for body in planets + [p for p in particles if not p.lost]:
            a, e, i, node, argper, anomaly = body.elements(t)
            records.append(("%5d" % body.number, column(a, 12, 7, 6), column(e, 11, 8, 6),
                            column(i, 9, 4, 2), column(node, 9, 4, 2), column(argper, 9, 4, 2),
                            column(anomaly, 9, 4, 2)))
        snapshots.append((column(t, 14, 3, 3), records))
    return snapshots, encounters


def orbit_listing(snapshots):
    lines = [" Evolucion orbital: %d planetas, %d particulas, salida cada %.1f anos"
             % (len(PLANETS), PARTICLES, OUTPUT_STEP),
             "          t    nx   obj           a          e        i     nodo   argper   anomed"]
    for time, records in snapshots:
        lines.append(time + "%6d" % len(records))
        lines.extend("".join(r) for r in records)
    return "".join(line + "\n" for line in lines)


def encounter_listing(encounters):
    lines = ["         t enc      Dm/R  Vp(K/s)       energ  Pla  Par"]
    lines.extend("".join(r) for r in encounters)
    return "".join(line + "\n" for line in lines)


def orbit_history(snapshots, obj):
    out = " " + ORBIT_HEADER[0] + ORBIT_HEADER[1] + "\n"
    for time, records in snapshots:
        mine = [r for r in records if int(r[0]) == obj]
        if not mine:
            break                                    # the pass stops here
        out += "".join(orbit_history_record(time, r) for r in mine)
    return out


def encounter_history(encounters, obj):
    out = " " + ENCOUNTER_HEADER + "\n"
    for r in encounters:
        if int(r[5]) == obj or int(r[4]) == obj:
            out += encounter_history_record(r)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=here, help="directory to write into (default: %(default)s)")
    args = parser.parse_args()

    snapshots, encounters = make_run()
    files = {
        "orbitas.sal": orbit_listing(snapshots),
        "encuent.sal": encounter_listing(encounters),
        "expected/evo%04d.dat" % OBJECT: orbit_history(snapshots, OBJECT),
        "expected/enc%04d.dat" % OBJECT: encounter_history(encounters, OBJECT),
    }
    for name, text in files.items():
        path = os.path.join(args.out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        print("%-22s %7d bytes %6d lines" % (name, len(text), text.count("\n")))


if __name__ == "__main__":
    main()
