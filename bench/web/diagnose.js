#!/usr/bin/env node
// Diagnosis behind the findings of the browser client benchmarks (node bench/web/diagnose.js):
// for a 12- and a 40-member team in headless Chromium, side by side in one page,
//  - parsing the grid markup as built, and without cell tooltips / data-day / placeholders;
//  - the redraw after one edit as shipped (renderGrid) against setting only the edited cell and
//    the row's two sum cells by hand;
//  - opening the cell popover as shipped against showing a kept popover with new values.
// The alternatives are simulations of possible changes, built from the client's own helpers.
'use strict';
const { chromium } = require('playwright-core');
const http = require('http'), fs = require('fs'), path = require('path');
const WEB = path.resolve(__dirname, '..', '..', 'web');
const STANDIN = fs.readFileSync(path.join(__dirname, 'standin.js'), 'utf8').trim();
(async()=>{
  const srv = http.createServer((q,r)=>{let p=new URL(q.url,'http://x').pathname; if(p==='/')p='/index.html'; const f=path.join(WEB,path.normalize(p)); if(!f.startsWith(WEB+path.sep)||!fs.existsSync(f)){r.writeHead(404);r.end();return;} r.writeHead(200,{'Content-Type':p.endsWith('.js')?'text/javascript':p.endsWith('.css')?'text/css':'text/html'}); fs.createReadStream(f).pipe(r);});
  await new Promise(r=>srv.listen(0,'127.0.0.1',r));
  const b = await chromium.launch({executablePath:'/usr/bin/chromium',args:['--disable-gpu','--no-first-run','--disable-background-networking','--disable-component-update','--disable-sync'].concat(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [])});
  for (const members of [12, 40]) {
    const page = await b.newPage({viewport:{width:1400,height:900}});
    const cfg={teams:2,members,months:['2026-12'],cats:1,uid:'staff1',staffUid:'staff1',staff:true,leadUid:'lead1',seed:1};
    await page.addInitScript({content:'('+STANDIN+')('+JSON.stringify(cfg)+');'});
    await page.goto('http://127.0.0.1:'+srv.address().port+'/index.html');
    await page.waitForFunction(()=>typeof Store!=='undefined'&&Store.snapshot&&document.querySelector('#gridWrap td.c'));
    const r = await page.evaluate(async()=>{
      polling = true;
      const sleep=(ms)=>new Promise(r=>setTimeout(r,ms));
      const med=(a)=>a.sort((x,y)=>x-y)[a.length>>1].toFixed(2);
      const wrap=document.getElementById('gridWrap');
      const o={};
      const t=team();
      const html=gridTable(t,viewY,viewM,false);
      const strip=html.replace(/ title="[^"]*"/g,'');
      const strip2=strip.replace(/(<td class="c[^"]*") data-day="[^"]*"/g,'$1');
      const strip3=strip2.replace(/<span class="none"><\/span>/g,'');
      for (const [k,h] of [['asis',html],['noTitle',strip],['noTitleNoDay',strip2],['noTitleNoDayNoNone',strip3]]) {
        const xs=[]; for(let i=0;i<25;i++){const d=document.createElement('div'); const t0=performance.now(); d.innerHTML=h; xs.push(performance.now()-t0); await sleep(2);} o['parse_'+k]=med(xs)+' ms, '+(h.length/1000).toFixed(0)+'k chars';
      }
      // redraw after one edit: renderGrid (as shipped) vs setting the cell and two sum cells by hand
      const a=[],al=[],bb=[],bl=[];
      for(let i=0;i<25;i++){
        const tt=team(); const k=viewY+'-'+String(viewM+1).padStart(2,'0')+'-'+String(1+i).padStart(2,'0'); const mem=tt.members[i%tt.members.length];
        setEntry(tt,k,mem.id,{s:i%2?'x':'a',f:'18:00'});
        let t0=performance.now(); renderGrid(); let t1=performance.now(); void wrap.offsetHeight; let t2=performance.now(); a.push(t1-t0); al.push(t2-t1);
        await sleep(5);
        setEntry(tt,k,mem.id,{s:i%2?'a':'x',t:'22:00'});
        const cell=wrap.querySelector('td.c[data-day="'+k+'"][data-mid="'+mem.id+'"]');
        t0=performance.now(); const e=entry(tt,k,mem.id); cell.innerHTML=cellInner(e); cell.title=cellTitle(e); const row=cell.parentNode; const st=memberStats(tt,mem,monthDays(viewY,viewM)); row.cells[row.cells.length-2].textContent=fmtH(st.h); row.cells[row.cells.length-1].textContent=pct(st.rate); t1=performance.now(); void wrap.offsetHeight; t2=performance.now(); bb.push(t1-t0); bl.push(t2-t1);
        if (typeof Grid!=='undefined') { Grid.last=null; Grid.node=null; } else { gridLast=null; gridNode=null; } renderGrid(); void wrap.offsetHeight; await sleep(5);
      }
      o.edit_renderGrid=med(a)+' + layout '+med(al); o.edit_patchCell=med(bb)+' + layout '+med(bl);
      // popover: rebuild (as shipped) vs keep
      const ps=[];
      for(let i=0;i<25;i++){ const c=wrap.querySelectorAll('td.c')[i]; const t0=performance.now(); hidePop(); openCellPop(c); const t1=performance.now(); void document.body.offsetHeight; ps.push(performance.now()-t0); hidePop(); void document.body.offsetHeight; await sleep(25);}
      o.popOpen_asis=med(ps);
      const p=document.getElementById('pop'); const c0=wrap.querySelectorAll('td.c')[0]; openCellPop(c0); const keep=p.innerHTML; hidePop();
      p.innerHTML=keep; p.classList.add('hidden'); void document.body.offsetHeight;
      const ks=[];
      for(let i=0;i<25;i++){ const c=wrap.querySelectorAll('td.c')[i]; const t0=performance.now(); p.querySelector('#pF').value='19:00'; p.querySelector('#pN').value='x'; p.classList.remove('hidden'); const r=c.getBoundingClientRect(); p.style.left=r.left+'px'; p.style.top=r.bottom+'px'; void document.body.offsetHeight; ks.push(performance.now()-t0); p.classList.add('hidden'); void document.body.offsetHeight; await sleep(25);}
      o.popOpen_keptDom=med(ks);
      return o;
    });
    console.log(members + ' members (medians of 25, ms):'); for (const [k, v] of Object.entries(r)) console.log('  ' + k.padEnd(28) + v);
    await page.close();
  }
  await b.close(); srv.close();
})();
