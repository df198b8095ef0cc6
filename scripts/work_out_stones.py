#!/usr/bin/env python3
# Works out the data stones apart from the game's code, for the golden values of
# tests/test_model_io.cpp: the generator's steps redone in single precision
# (each operation rounded to float32), the mass once from the mesh and once as
# the tetrahedron's volume less its cut-off corners.
# Usage: scripts/work_out_stones.py [number of stones]
import struct, math, sys
from fractions import Fraction as Fr
M=0xffffffff
def f32(x): return struct.unpack('f',struct.pack('f',x))[0]
def step(s):
    x,y,z,w=s
    t=(x^(x<<11))&M
    s[0],s[1],s[2]=y,z,w
    w=(w^(w>>19)^t^(t>>8))&M
    s[3]=w
    return w
def frac(r): return r*(1.0/4294967296.0)
C=[(0.5,-0.20412415,-0.28867513),(-0.5,-0.20412415,-0.28867513),(0.0,-0.20412415,0.57735026),(0.0,0.61237246,0.0)]
C=[tuple(f32(c) for c in p) for p in C]
def stone(n):
    s_=(n*602243667)&M
    st=[123456789^s_,362436069^s_,521288629^s_,88675123^s_]
    r=[step(st) for _ in range(5)]
    f=f32(f32(frac(r[0]))+f32(0.25))
    corners=[]
    for c in range(4):
        k=f32(f32(f32(frac(r[c+1])*f32(0.6)) + f32(0.7))*f)
        corners.append(tuple(f32(k*v) for v in C[c]))
    S,P,R,Mv=corners
    faces=[[R,S,P],[R,Mv,S],[S,Mv,P],[P,Mv,R]]
    verts=[]
    for fc in faces:
        for v in fc:
            if v not in verts: verts.append(v)
    cuts=[]
    amin,amax=f32(0.4),f32(0.7)
    def cutpoint(v,w,alpha):
        d=[f32(w[i]-v[i]) for i in range(3)]
        sq=f32(f32(f32(d[0]*d[0])+f32(d[1]*d[1]))+f32(d[2]*d[2]))
        L=f32(math.sqrt(sq))
        u=[f32(d[i]/L) for i in range(3)]
        dist=f32(L*alpha)
        return tuple(f32(v[i]+f32(u[i]*dist)) for i in range(3))
    truncated=[]
    for V in verts:
        rr=step(st)
        if float(f32(0.9)) > frac(rr):
            ra=step(st)
            alpha=f32(float(amin)+float(f32(amax-amin))*frac(ra))
            truncated.append((V,alpha))
            cut=[]
            for F in faces:
                if V not in F: continue
                i=F.index(V); nb=len(F)
                pp=cutpoint(V,F[(i-1)%nb],alpha); pn=cutpoint(V,F[(i+1)%nb],alpha)
                F[i:i+1]=[pp,pn]
                # ring append (a=pn, b=pp)
                a,b=pn,pp
                n_=len(cut)
                if n_==0: cut=[a,b]; continue
                done=False
                for j in range(0,n_-1):
                    if cut[j]==a: cut.insert(j+1,b); done=True; break
                if done: continue
                if cut[-1]==a:
                    if cut[0]==b: continue
                    cut.append(b); continue
                for k in range(n_-1,0,-1):
                    if cut[k]==b: cut.insert(k,a); done=True; break
                if done: continue
                if cut[0]==b: cut.insert(0,a); continue
                cut+= [a,b]
            cuts.append(cut)
    tris=[]
    for F in faces:
        for k in range(2,len(F)): tris.append((F[0],F[k-1],F[k]))
    for c in cuts:
        for k in range(2,len(c)): tris.append((c[0],c[k-1],c[k]))
    vol6=Fr(0)
    for p0,p1,p2 in tris:
        p0_=[Fr(x) for x in p0]; p1_=[Fr(x) for x in p1]; p2_=[Fr(x) for x in p2]
        a=[p2_[i]-p0_[i] for i in range(3)]; b=[p1_[i]-p0_[i] for i in range(3)]
        cr=[a[1]*b[2]-a[2]*b[1], a[2]*b[0]-a[0]*b[2], a[0]*b[1]-a[1]*b[0]]
        vol6+=sum(p0_[i]*cr[i] for i in range(3))
    return dict(f=f,corners=corners,truncated=truncated,ntris=len(tris),first=tris[0],vol=float(vol6/6),mass=float(vol6/6*2000*2048),tris=tris)
def check(n):
    d=stone(n)
    S,P,R,Mv=d['corners']
    def sub(a,b): return [a[i]-b[i] for i in range(3)]
    a,b,c=sub(S,R),sub(P,R),sub(Mv,R)
    det=a[0]*(b[1]*c[2]-b[2]*c[1])-a[1]*(b[0]*c[2]-b[2]*c[0])+a[2]*(b[0]*c[1]-b[1]*c[0])
    vt=abs(det)/6
    order=[V for V,_ in d['truncated']]; al={V:x for V,x in d['truncated']}
    rem=0
    for idx,(V,x) in enumerate(d['truncated']):
        prod=1
        for W in d['corners']:
            if W==V: continue
            e=x
            if W in al and order.index(W)<idx: e*= (1-al[W])
            prod*=e
        rem+=prod
    print('  mass as the tetrahedron less its corners', n, vt*(1-rem)*2000*2048, d['mass'])
def main():
    for n in range(int(sys.argv[1]) if len(sys.argv) > 1 else 2):
        d = stone(n)
        print(n, 'f', d['f'], 'triangles', d['ntris'], 'cut corners', len(d['truncated']), 'mass', d['mass'])
        print('  corners', d['corners'])
        print('  first triangle', ['%r' % (x,) for x in d['first']])
        for V, a in d['truncated']:
            print('  cut', V, a)
        check(n)


if __name__ == '__main__':
    main()
