#!/usr/bin/env python3
"""Independent reference computations for the GAP facility (numpy, scipy,
sklearn, ASE). Every subcommand reads plain text files written by the test and
prints or writes plain numbers.

  neighbors SET RCUT            per atom: count, then the sorted distances (ASE)
  descriptor SET NEURAL W1 [W2..] OUT
                                xx, dxdy, strs of structure 1 of SET in the
                                program's flat layouts (weights per species)
  rbf X Y THETA                 sklearn RBF kernel matrix
  solve A B [A B ..]            scipy.linalg.solve(A, b), one line per pair
  detinv A                      determinant, then the inverse (numpy)
  model CONFIG TEST NEURAL PARAMS KEYS
                                fits the sparse GP with its own descriptors on the
                                sparse rows and length scales of PARAMS, prints
                                energy/atom and forces of every TEST structure
  report PREDICTED              re-reads predicted.dat and prints its three RMSEs
"""
import sys

import numpy as np

PI = 3.141592653589793


def read_set(path):
    tok = open(path).read().replace(",", " ").split()
    n, k, out = int(tok[0]), 1, []
    for _ in range(n):
        na = int(tok[k]); k += 2
        lat = np.array(tok[k:k + 9], float).reshape(3, 3); k += 9
        stress = np.array(tok[k:k + 6], float); k += 6
        sym, pos, force = [], [], []
        for _ in range(na):
            sym.append(tok[k])
            pos.append([float(x) for x in tok[k + 1:k + 4]])
            force.append([float(x) for x in tok[k + 4:k + 7]]); k += 7
        e = float(tok[k]); k += 1
        out.append(dict(lat=lat, sym=sym, pos=np.array(pos), force=np.array(force),
                        stress=stress, energy=e))
    return out


def read_neural(path):
    lines = [l.split() for l in open(path) if l.strip()]
    nsf = int(lines[1][0])
    return [(int(l[0]), float(l[1]), float(l[2])) for l in lines[2:2 + nsf]]


def atoms_of(s):
    from ase import Atoms
    return Atoms(positions=s["pos"], cell=s["lat"], pbc=True)


def neighbors(s, rcut):
    from ase.neighborlist import neighbor_list
    # ASE leaves out a pair at exactly the cut-off; the program keeps it.
    return neighbor_list("ijDd", atoms_of(s), rcut + 1e-9, self_interaction=False)


def fc(r, rc):
    return 0.5 * (np.cos(PI * r / rc) + 1.0)


def dfc(r, rc):
    return -0.5 * PI / rc * np.sin(PI * r / rc)


def descriptor(s, funcs, weights):
    """xx (ndim, N), dxdy (ndim, N, N, 3), strs (3, 3, ndim, N)."""
    n, nsf = len(s["pos"]), len(funcs)
    ndim = 2 * nsf
    w = np.array([weights[x] for x in s["sym"]])
    rmax = max(f[2] for f in funcs)
    I, J, D, R = neighbors(s, rmax)
    xx = np.zeros((ndim, n)); dx = np.zeros((ndim, n, n, 3)); st = np.zeros((3, 3, ndim, n))
    for q, (ft, p1, rc) in enumerate(funcs):
        for i in range(n):
            sel = (I == i) & (R <= rc)
            j, d, r = J[sel], D[sel], R[sel]
            if ft in (1, 3):
                g = np.exp(-p1 * r * r) if ft == 1 else np.exp(-4.0 * (r - p1) ** 2)
                dg = -2 * p1 * r * g if ft == 1 else -8.0 * (r - p1) * g
                t = g * fc(r, rc)
                dt = dg * fc(r, rc) + g * dfc(r, rc)
                G = (dt / r)[:, None] * d
                for half, ww in ((q, np.ones(len(j))), (q + nsf, w[j])):
                    xx[half, i] += np.sum(ww * t)
                    np.add.at(dx[half, i], j, ww[:, None] * G)
                    dx[half, i, i] -= np.sum(ww[:, None] * G, axis=0)
                    st[:, :, half, i] += np.einsum("pa,pd->ad", d, ww[:, None] * G)
            elif ft in (2, 4):
                lam = 1.0 if ft == 2 else -1.0
                m = len(j)
                a, b = np.triu_indices(m, 1)
                dj, dk = d[a], d[b]
                rj, rk = r[a], r[b]
                djk = dj - dk
                rjk = np.linalg.norm(djk, axis=1)
                ok = rjk <= rc
                a, b, dj, dk, rj, rk, djk, rjk = a[ok], b[ok], dj[ok], dk[ok], rj[ok], rk[ok], djk[ok], rjk[ok]
                cos = np.sum(dj * dk, axis=1) / (rj * rk)
                A = 1 + lam * cos
                E = np.exp(-p1 * (rj ** 2 + rk ** 2 + rjk ** 2))
                F = fc(rj, rc) * fc(rk, rc) * fc(rjk, rc)
                t = A * E * F
                dcos_j = dk / (rj * rk)[:, None] - (cos / rj ** 2)[:, None] * dj
                dcos_k = dj / (rj * rk)[:, None] - (cos / rk ** 2)[:, None] * dk
                dE_j = (E * -p1)[:, None] * (2 * dj + 2 * djk)
                dE_k = (E * -p1)[:, None] * (2 * dk - 2 * djk)
                dF_j = (dfc(rj, rc) * fc(rk, rc) * fc(rjk, rc) / rj)[:, None] * dj + \
                       (fc(rj, rc) * fc(rk, rc) * dfc(rjk, rc) / rjk)[:, None] * djk
                dF_k = (fc(rj, rc) * dfc(rk, rc) * fc(rjk, rc) / rk)[:, None] * dk - \
                       (fc(rj, rc) * fc(rk, rc) * dfc(rjk, rc) / rjk)[:, None] * djk
                Gj = (lam * E * F)[:, None] * dcos_j + (A * F)[:, None] * dE_j + (A * E)[:, None] * dF_j
                Gk = (lam * E * F)[:, None] * dcos_k + (A * F)[:, None] * dE_k + (A * E)[:, None] * dF_k
                for half, ww in ((q, np.ones(len(a))), (q + nsf, w[j[a]] * w[j[b]])):
                    xx[half, i] += np.sum(ww * t)
                    np.add.at(dx[half, i], j[a], ww[:, None] * Gj)
                    np.add.at(dx[half, i], j[b], ww[:, None] * Gk)
                    dx[half, i, i] -= np.sum(ww[:, None] * (Gj + Gk), axis=0)
                    st[:, :, half, i] += np.einsum("pa,pd->ad", dj, ww[:, None] * Gj) + \
                        np.einsum("pa,pd->ad", dk, ww[:, None] * Gk)
    return xx, dx, st


def kern(x, y, theta):
    d = (x[:, None, :] - y[None, :, :]) / theta
    return np.exp(-0.5 * np.sum(d * d, axis=2))


def read_params(path):
    lines = open(path).read().split("\n")
    k = 0
    nspec = int(lines[k]); k += 1
    weights = {}
    for _ in range(nspec):
        z, w = lines[k].split(); weights[int(z)] = float(w); k += 1
    nsf = int(lines[k]); k += 1
    funcs = []
    for _ in range(nsf):
        t, p1, p2 = lines[k].split(); funcs.append((int(t), float(p1), float(p2))); k += 1
    nsp, ndim = map(int, lines[k].split()); k += 4
    theta = np.array(lines[k].split(), float); k += 1
    sparse = np.array([lines[k + s].split() for s in range(nsp)], float); k += nsp
    coeff = np.array(lines[k].split(), float)
    return weights, funcs, theta, sparse, coeff


def observations(s, funcs, weights, theta, sparse):
    """Kernel rows (energy, forces, stresses) of one structure against the sparse set."""
    xx, dx, st = descriptor(s, funcs, weights)
    K = kern(sparse, xx.T, theta)                                # (M, N)
    diff = (sparse[:, :, None] - xx[None, :, :]) / (theta ** 2)[None, :, None]  # (M, D, N)
    g = K[:, None, :] * diff                                     # dK/dx(l, k)
    ke = K.sum(axis=1)
    kf = -np.einsum("mlk,lkjc->mjc", g, dx).reshape(len(sparse), -1)
    ks = np.stack([-np.einsum("mlk,lk->m", g, st[a, b]) for a, b in
                   ((0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2))], axis=1)
    return ke, kf, ks, xx, dx


def model(config, test, params, keys):
    kv = dict(l.split("=") for l in open(keys) if "=" in l)
    kv = {k.strip().lower(): v.strip() for k, v in kv.items()}
    sige, sigf, sigs = float(kv.get("sigmae", 0.01)), float(kv.get("sigmaf", 0.1)), float(kv.get("sigmas", 1.0))
    jitter = float(kv.get("sigma_jitter", 0.0))
    weights_z, funcs, theta, sparse, _ = read_params(params)
    wsym = {"Si": weights_z[14]}
    M = len(sparse)
    Kmm = kern(sparse, sparse, theta)
    np.fill_diagonal(Kmm, 1.0 + jitter)
    cols, lam, y = [], [], []
    for s in read_set(config):
        n = len(s["pos"])
        ke, kf, ks, _, _ = observations(s, funcs, wsym, theta, sparse)
        vol = abs(np.linalg.det(s["lat"]))
        cols += [ke[:, None], kf, ks]
        lam += [1 / (sige * np.sqrt(n))] + [1 / sigf] * 3 * n + [1 / sigs] * 6
        y += [s["energy"]] + list(s["force"].ravel()) + list(s["stress"] / 10 * vol * 0.00624219)
    Kmn = np.hstack(cols)
    L2 = np.array(lam) ** 2
    from scipy.linalg import solve
    coeff = solve(Kmm + (Kmn * L2) @ Kmn.T, Kmn @ (L2 * np.array(y)))
    for s in read_set(test):
        n = len(s["pos"])
        ke, kf, _, _, _ = observations(s, funcs, wsym, theta, sparse)
        print("%.10f" % (ke @ coeff / n), " ".join("%.10f" % v for v in kf.T @ coeff))


def report(path):
    e, f, st, ne = [], [], [], 0
    for line in open(path):
        p = line.split()
        if len(p) == 6 and p[2] in ("FX", "FY", "FZ"):
            f.append(float(p[3]) - float(p[4]))
        elif len(p) == 4 and p[0] in ("XX", "XY", "XZ", "YY", "YZ", "ZZ"):
            st.append((float(p[1]) - float(p[2])) / 10)
        elif p and p[0] == "ENERGY":
            e.append(float(p[2]) - float(p[3])); ne += 1
    print("%.8f %.8f %.8f" % (np.sqrt(np.mean(np.square(e))), np.sqrt(np.mean(np.square(f))),
                              np.sqrt(np.mean(np.square(st)))))


def main():
    cmd, a = sys.argv[1], sys.argv[2:]
    np.set_printoptions(precision=17)
    if cmd == "neighbors":
        s = read_set(a[0])[0]
        I, J, D, R = neighbors(s, float(a[1]))
        for i in range(len(s["pos"])):
            r = np.sort(R[I == i])
            print(len(r), " ".join("%.12f" % x for x in r))
    elif cmd == "descriptor":
        s = read_set(a[0])[0]
        funcs = read_neural(a[1])
        species = sorted(set(s["sym"]), key=s["sym"].index)
        weights = dict(zip(species, map(float, a[2:-1])))
        xx, dx, st = descriptor(s, funcs, weights)
        with open(a[-1], "w") as f:
            for arr in (xx, dx, st):
                f.write(" ".join("%.17g" % v for v in arr.ravel(order="F")) + "\n")
    elif cmd == "rbf":
        from sklearn.gaussian_process.kernels import RBF
        x, y, th = (np.loadtxt(p, ndmin=2) for p in a[:3])
        k = RBF(length_scale=th.ravel())(x, y)
        print(" ".join("%.17g" % v for v in k.ravel()))
    elif cmd == "solve":
        from scipy.linalg import solve
        for pa, pb in zip(a[0::2], a[1::2]):
            A, b = np.loadtxt(pa, ndmin=2), np.loadtxt(pb, ndmin=1)
            print(" ".join("%.17g" % v for v in solve(A, b)))
    elif cmd == "detinv":
        A = np.loadtxt(a[0], ndmin=2)
        print("%.17g" % np.linalg.det(A))
        print(" ".join("%.17g" % v for v in np.linalg.inv(A).ravel(order="F")))
    elif cmd == "model":
        model(*a)
    elif cmd == "report":
        report(a[0])


if __name__ == "__main__":
    main()
