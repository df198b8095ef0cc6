#!/usr/bin/env python3
# Works out sampled noise values apart from the game's code, for the golden
# values of tests/test_raster.cpp: gradient fields from the xorshift128 words
# (angle = word x 2 pi / 2^32), one octave after another, in double precision
# in the same order of operations as the game.
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from work_out_stones import step  # noqa: E402

def configure(cell, n, st):
    cell &= ~((1<<(n-1))-1)
    octs=[]
    for k in range(n):
        c=cell; m=(c+4096)//c+1
        g=[]
        for i in range(m*m):
            a=step(st)*1.4629180792671596e-9
            g.append((math.cos(a),math.sin(a)))
        octs.append((c,m,g)); cell//=2
    return octs
def octave(r, o, s, x0, z0, w):
    c,m,G=o
    for i in range(17):
        zs=z0+s*(i+0.5); h=(z0+s*i)//c; fz=(zs-c*h)/c; sz=(3-2*fz)*(fz*fz)
        for j in range(17):
            xs=x0+s*(j+0.5); u=(x0+s*j)//c; fx=(xs-c*u)/c; sx=(3-2*fx)*(fx*fx)
            g=lambda p,q: G[q*m+p]
            a00=g(u,h)[0]*fx+g(u,h)[1]*fz
            a10=g(u+1,h)[0]*(fx-1)+g(u+1,h)[1]*fz
            a01=g(u,h+1)[0]*fx+g(u,h+1)[1]*(fz-1)
            a11=g(u+1,h+1)[0]*(fx-1)+g(u+1,h+1)[1]*(fz-1)
            b0=a00+(a10-a00)*sx; b1=a01+(a11-a01)*sx
            r[17*i+j]+=(b0+(b1-b0)*sz)*w
def multi(octs, s, x0, z0, amp=1.0, p=0.5):
    n=len(octs); sm=0; pw=1
    for k in range(n): sm+=pw; pw*=p
    w=amp/(sm*1.4142135623730951)
    r=[0.0]*289
    for o in octs:
        if o[0] < s//2: break
        octave(r,o,s,x0,z0,w); w*=p
    return r
seeds=[0,1]
for v in seeds:
    st=[123456789^v,362436069^v,521288629^v,88675123^v]
    octs=configure(1639,8,st)
    print('seed',v,'first gradient',octs[0][2][0])
    for (s,x0,z0) in [(1,0,0),(4,48*4,80*4),(64,3072,3072)]:
        r=multi(octs,s,x0,z0)
        print(' step',s,x0,z0,'[0]=%r [144]=%r [288]=%r'%(r[0],r[144],r[288]))
